# `make run` starts the application, `make test` builds and runs every test, `make bench` the benchmarks.
# Each installs what it needs first (tools/bootstrap). `make docs` writes the guide's pages that the code
# holds; `make screenshot` makes the README's picture of the workbench.
JOBS  ?= $(shell nproc)
CMAKE ?= cmake
GEN   := -G Ninja
DEBUG := build/debug
FUZZ  := build/fuzz
ASAN  := build/asan
TSAN  := build/tsan
REL   := build/release
CTEST := ctest --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all bootstrap build run test bench fuzz asan tsan docs screenshot clean

all: build

bootstrap:
	@tools/bootstrap

build: bootstrap
	@$(CMAKE) -S . -B $(DEBUG) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZELTO_FUZZ_BUILD_DIR=$(CURDIR)/$(FUZZ) >/dev/null
	@$(CMAKE) --build $(DEBUG) -j $(JOBS)

run: build
	./$(DEBUG)/zelto $(ARGS)

fuzz-build: bootstrap
	@$(CMAKE) -S . -B $(FUZZ) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@$(CMAKE) --build $(FUZZ) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build build
	$(CTEST) --test-dir $(DEBUG) -L fuzz

# The host's suites under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer.
asan: bootstrap
	@$(CMAKE) -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=address >/dev/null
	@$(CMAKE) --build $(ASAN) -j $(JOBS) --target tests_host tests_platform
	ASAN_OPTIONS=detect_leaks=1 $(CTEST) --test-dir $(ASAN) -L 'host|platform'

tsan: bootstrap
	@$(CMAKE) -S . -B $(TSAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=thread >/dev/null
	@$(CMAKE) --build $(TSAN) -j $(JOBS) --target tests_host tests_platform
	TSAN_OPTIONS=halt_on_error=1 $(CTEST) --test-dir $(TSAN) -L 'host|platform'

# The sanitizer runs come first so that the last summary printed is the one of the whole suite.
test: asan tsan fuzz-build build
	$(CTEST) --test-dir $(DEBUG)

bench: bootstrap
	@$(CMAKE) -S . -B $(REL) $(GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build $(REL) -j $(JOBS) --target benchmarks
	bench/run $(REL)

docs: build
	tools/generate-docs $(DEBUG)

screenshot: build
	tools/screenshot $(DEBUG)

clean:
	rm -rf build

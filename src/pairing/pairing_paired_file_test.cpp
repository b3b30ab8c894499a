// The paired machines file on real files in a temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/random.h"
#include "src/pairing/paired_file.h"
#include "src/pairing/pairing_testing.h"

namespace zelto::pairing {
namespace {

namespace fs = std::filesystem;
using testing::id_of;
using testing::read_file;
using testing::write_file;

// Tests the file of paired machines through PairedStore on a real disk, and its reader and writer
// on plain text. Each fixture test points HOME at a new temporary folder before the store is made,
// then writes files behind the store's back, loads or changes the list, and compares results with
// the bytes on disk. Two rules run through the tests: the store keeps the list it has read and
// does not look for later edits, but before a save it reads the version on disk again and refuses
// to replace a later one.
const p2p::EndpointId kA = id_of(1);
const p2p::EndpointId kB = id_of(2);
const p2p::EndpointId kC = id_of(3);

std::string hex(const p2p::EndpointId& id) {
  return p2p::endpoint_id_to_hex(id);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Builds compact JSON: file_of(5, {}) is {"version":5,"machines":[]}. Nothing is escaped, so names
// must not contain quotes or backslashes, and ids are plain text so that a test can put in bad
// ones. The store saves with line breaks and indents, so this text also differs from anything it
// writes itself.
std::string file_of(std::uint32_t version,
                    const std::vector<std::pair<std::string, std::string>>& machines) {
  std::string out = "{\"version\":" + std::to_string(version) + ",\"machines\":[";
  for (std::size_t i = 0; i < machines.size(); ++i) {
    if (i) out += ",";
    out += "{\"name\":\"" + machines[i].first + "\",\"endpointId\":\"" + machines[i].second + "\"}";
  }
  return out + "]}";
}

// Changes as the pairing exchanges make them.
auto append(std::string name, p2p::EndpointId id) {
  // Captures copies, because the change runs after this function has returned. An id that is
  // already listed leaves the list as it is, even under another name.
  return [=](PairedList& list) {
    for (const auto& m : list)
      if (m.endpoint_id == id) return;
    list.push_back({name, id});
  };
}
auto remove_first(p2p::EndpointId id) {
  // Returns right after the erase, which makes the iterator invalid; a second entry with the same
  // id would stay.
  return [=](PairedList& list) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->endpoint_id == id) {
        list.erase(it);
        return;
      }
  };
}
auto rename(p2p::EndpointId id, std::string name) {
  // Setting the name an entry already has leaves the list equal to what it was, which the store
  // reports as no change.
  return [=](PairedList& list) {
    for (auto& m : list)
      if (m.endpoint_id == id) {
        m.name = name;
        return;
      }
  };
}

// Tells whether a file was written even if its bytes are the same: replacing it by a rename
// changes the inode, writing in place moves the modification time.
struct FileIdentity {
  ino_t inode;
  struct timespec mtime;
};
FileIdentity identity(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_ino, st.st_mtim};
}
bool same(const FileIdentity& a, const FileIdentity& b) {
  return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

class PairedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random name for each test keeps tests that run at the same time out of each other's folder
    // and away from the real home.
    home_ = fs::temp_directory_path() / ("zelto-paired-" + random::uuid_v4_simple());
    fs::create_directories(home_);
    // Copied into a string before HOME is set, since the pointer from getenv may not survive
    // setenv.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    // Must come after HOME is set, because the folder is derived from it.
    auto folder = pairing_folder();
    ASSERT_TRUE(folder.has_value());
    folder_ = *folder;
    store_.emplace(folder_);
  }
  void TearDown() override {
    // An unset HOME and an empty one are different states, so a variable that was not there is
    // removed again, not set to an empty text.
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(home_);
  }
  fs::path file() const { return folder_ / "paired.json"; }
  PairedStore& store() { return *store_; }
  // A new store over the same folder: what the next start of the program sees.
  PairedStore& restart() {
    // Destroys the old store together with its cached list, so the next load has to read the disk.
    store_.emplace(folder_);
    return *store_;
  }

  fs::path home_;
  fs::path folder_;
  std::optional<std::string> old_home_;
  std::optional<PairedStore> store_;
};

TEST_F(PairedFileTest, LivesInTheOrdinaryDataFolder) {
  EXPECT_EQ(folder_, home_ / ".zelto");
  EXPECT_EQ(store().file(), home_ / ".zelto" / "paired.json");
}

TEST_F(PairedFileTest, NoFileIsNoMachinesAndTheFirstPairingCreatesIt) {
  auto list = load_paired_machines(store());
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(fs::exists(file()));  // reading never creates the file

  auto changed = change_paired_machines(store(), append("Desk", kA));
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_TRUE(*changed);
  auto parsed = parse_paired_file(read_file(file()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->version, 1u);
  EXPECT_EQ(parsed->machines, (PairedList{{"Desk", kA}}));
  // The mask leaves out the set-id and sticky bits; what remains must be 0600, readable and
  // writable by the owner alone.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Only the file itself is left in the folder: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1);
}

TEST_F(PairedFileTest, SavedLayoutMatchesTheGoldenFileByteForByte) {
  // The names cover what could go wrong in writing: a letter outside ASCII, quotes that need
  // escaping, and an empty name.
  PairedList machines{{"Desk", kA}, {"Küche \"2\"", kB}, {"", kC}};
  ASSERT_TRUE(change_paired_machines(store(), [&](PairedList& l) { l = machines; }).has_value());
  EXPECT_EQ(read_file(file()),
            read_file(fs::path(ZELTO_SOURCE_DIR) / "tests/fixtures/pairing/paired.json"));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Goes through a new store, because the old one would answer from its cache and prove nothing
  // about the file.
  EXPECT_EQ(load_paired_machines(restart()), machines);

  ASSERT_TRUE(change_paired_machines(store(), [](PairedList& l) { l.clear(); }).has_value());
  // Fixes the layout of the empty list: two blanks of indent, the brackets on one line and no line
  // break at the end.
  EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"machines\": []\n}");
}

TEST_F(PairedFileTest, VersionAloneMakesEveryUseFail) {
  const std::string text = R"({"version":1})";
  write_file(file(), text);
  auto list = load_paired_machines(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind, IoErrorKind::invalid_data);
  EXPECT_NE(list.error().message.find("machines"), std::string::npos) << list.error().message;
  auto changed = change_paired_machines(store(), append("Desk", kA));
  ASSERT_FALSE(changed.has_value());
  // With nothing cached, a change has to load first, so it fails with the very error that the load
  // gave, and the file stays as it was.
  EXPECT_EQ(changed.error(), list.error());
  EXPECT_EQ(read_file(file()), text);
}

TEST_F(PairedFileTest, DamageAfterTheCacheIsFilledIsOverwrittenByTheNextChange) {
  ASSERT_TRUE(change_paired_machines(store(), append("Desk", kA)).has_value());
  // The same text makes every use fail in the test above. Here the list is already cached and the
  // check before a save wants only a version, which this text has. The new file is therefore Desk
  // from the cache plus Laptop.
  write_file(file(), R"({"version":1})");
  ASSERT_TRUE(change_paired_machines(store(), append("Laptop", kB)).has_value());
  EXPECT_EQ(parse_paired_file(read_file(file()))->machines,
            (PairedList{{"Desk", kA}, {"Laptop", kB}}));
}

TEST_F(PairedFileTest, LaterVersionIsListedButEveryChangeIsRefused) {
  const std::string text = file_of(5, {{"Desk", hex(kA)}, {"Laptop", hex(kB)}});
  write_file(file(), text);
  const auto before = identity(file());
  EXPECT_EQ(load_paired_machines(store()), (PairedList{{"Desk", kA}, {"Laptop", kB}}));
  // Each lambda has a type of its own, so std::function is needed to put the three in one list.
  // Each of them would really change the list, which is what makes the store try to save.
  for (const auto& change : std::vector<std::function<void(PairedList&)>>{
           append("Other", kC), remove_first(kA), rename(kB, "Travel")}) {
    auto r = change_paired_machines(store(), change);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, kLaterVersionText);
  }
  // A change that changes nothing writes nothing, so it does not fail either.
  EXPECT_EQ(change_paired_machines(store(), remove_first(kC)), false);
  EXPECT_EQ(read_file(file()), text);
  EXPECT_TRUE(same(identity(file()), before));
  // The refused changes must not linger in the cached list either.
  EXPECT_EQ(load_paired_machines(store()), (PairedList{{"Desk", kA}, {"Laptop", kB}}));
}

TEST_F(PairedFileTest, FailedSaveKeepsTheCacheAndTheFile) {
  ASSERT_TRUE(change_paired_machines(store(), append("Desk", kA)).has_value());
  // Another program stores a later version behind this one's back.
  const std::string later = file_of(2, {{"Laptop", hex(kB)}});
  write_file(file(), later);
  // The change starts from the cached Desk, and the save then meets version 2 on disk and stops.
  // Afterwards the list has neither Other, which was not saved, nor Laptop, which only the file
  // knows.
  auto r = change_paired_machines(store(), append("Other", kC));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(load_paired_machines(store()),
            (PairedList{{"Desk", kA}}));  // never refreshed from disk
  EXPECT_EQ(read_file(file()), later);
}

TEST_F(PairedFileTest, FailedReadLeavesTheCacheUnreadSoTheRepairedFileIsRead) {
  write_file(file(), file_of(1, {{"Desk", upper(hex(kA))}}));  // upper-case hex is not an id here
  auto list = load_paired_machines(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind, IoErrorKind::invalid_data);
  write_file(file(), file_of(1, {{"Desk", hex(kA)}}));
  // The same store, without a restart: a failed read must not be remembered as an empty list, or
  // the next change could save over the machines in the file.
  EXPECT_EQ(load_paired_machines(store()), (PairedList{{"Desk", kA}}));
}

TEST_F(PairedFileTest, Base32IdIsReadAndWrittenBackAsHex) {
  write_file(file(), file_of(1, {{"Desk", p2p::endpoint_id_to_base32(kA)}}));
  EXPECT_EQ(load_paired_machines(store()), (PairedList{{"Desk", kA}}));
  // Any change writes the whole list anew, so the entry of kA turns from base32 into hex although
  // only kB was added.
  ASSERT_EQ(change_paired_machines(store(), append("Laptop", kB)), true);
  EXPECT_EQ(read_file(file()), *format_paired_file({{"Desk", kA}, {"Laptop", kB}}));
  EXPECT_NE(read_file(file()).find(hex(kA)), std::string::npos);
}

TEST_F(PairedFileTest, UnknownMembersAreSkippedAndGoneAfterTheNextSave) {
  // Unknown members stand before, inside and after the known ones, one of them with nested values,
  // so the reader has to skip whole values and not just words.
  write_file(file(), R"({"note":{"a":[1,2]},"version":1,"machines":[)"
                     R"({"name":"Desk","colour":"red","endpointId":")" +
                         hex(kA) + R"("}],"extra":null})");
  EXPECT_EQ(load_paired_machines(store()), (PairedList{{"Desk", kA}}));
  // The name has to differ, since without a real change nothing would be saved and the unknown
  // members would stay.
  ASSERT_EQ(change_paired_machines(store(), rename(kA, "Office")), true);
  EXPECT_EQ(read_file(file()), *format_paired_file({{"Office", kA}}));
}

TEST_F(PairedFileTest, ChangesThatChangeNothingDoNotTouchTheFile) {
  ASSERT_TRUE(change_paired_machines(store(), append("Desk", kA)).has_value());
  const auto before = identity(file());
  const std::string text = read_file(file());
  // Three ways to change nothing: the name it already has, an id already listed, and an id that is
  // not listed. Each gives false, which means no change and not a failure.
  EXPECT_EQ(change_paired_machines(store(), rename(kA, "Desk")), false);
  EXPECT_EQ(change_paired_machines(store(), append("Other name", kA)),
            false);  // paired again: old name stays
  EXPECT_EQ(change_paired_machines(store(), remove_first(kB)), false);
  EXPECT_TRUE(same(identity(file()), before));
  EXPECT_EQ(read_file(file()), text);
}

TEST_F(PairedFileTest, RemovingTheLastMachineKeepsTheFileWithAnEmptyList) {
  ASSERT_TRUE(change_paired_machines(store(), append("Desk", kA)).has_value());
  ASSERT_EQ(change_paired_machines(store(), remove_first(kA)), true);
  ASSERT_TRUE(fs::exists(file()));
  auto parsed = parse_paired_file(read_file(file()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->machines.empty());
  // Read from disk by a new store: a saved empty list loads just like a missing file.
  EXPECT_EQ(load_paired_machines(restart()), PairedList{});
}

TEST(PairedFileParse, StrictReadingTable) {
  const std::string a = hex(kA);
  const std::string good = file_of(1, {{"Desk", a}});
  // One row for each rule, with what naming the row in a failure. The largest version is
  // 4294967295, the top of 32 bits, and one more is refused. A version of 1.0 is refused although
  // its value is whole. One id that is a digit short spoils the whole file; the good entry beside
  // it is not kept.
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  } cases[] = {
      {"a whole file", good, true},
      {"white space after it", good + " \n\t", true},
      {"version 0", file_of(0, {{"Desk", a}}), true},
      {"the largest version", file_of(4294967295u, {}), true},
      {"an empty name", file_of(1, {{"", a}}), true},
      {"no version", R"({"machines":[]})", false},
      {"no name", R"({"version":1,"machines":[{"endpointId":")" + a + R"("}]})", false},
      {"no endpointId", R"({"version":1,"machines":[{"name":"Desk"}]})", false},
      {"version twice", R"({"version":1,"version":1,"machines":[]})", false},
      {"machines twice", R"({"version":1,"machines":[],"machines":[]})", false},
      {"name twice",
       R"({"version":1,"machines":[{"name":"a","name":"b","endpointId":")" + a + R"("}]})", false},
      {"a version that is a fraction", R"({"version":1.0,"machines":[]})", false},
      {"a negative version", R"({"version":-1,"machines":[]})", false},
      {"a version beyond u32", R"({"version":4294967296,"machines":[]})", false},
      {"a version as text", R"({"version":"1","machines":[]})", false},
      {"a name that is a number",
       R"({"version":1,"machines":[{"name":1,"endpointId":")" + a + R"("}]})", false},
      {"one bad id among good ones", file_of(1, {{"Desk", a}, {"Bad", a.substr(1)}}), false},
      {"an upper-case hex id", file_of(1, {{"Desk", upper(a)}}), false},
      {"the all-zero key", file_of(1, {{"Desk", std::string(64, '0')}}), false},
      {"trailing text", good + "x", false},
      {"a second object", good + "{}", false},
      {"cut off", good.substr(0, good.size() / 2), false},
      {"empty", "", false},
      {"an array", "[]", false},
      {"machines not a list", R"({"version":1,"machines":{}})", false},
  };
  for (const auto& c : cases) {
    auto r = parse_paired_file(c.text);
    EXPECT_EQ(r.has_value(), c.readable) << c.what << ": " << (r ? "" : r.error().message);
    if (!r) {
      EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data) << c.what;
    }
  }
  // The reader's message says where the JSON stops making sense.
  auto cut = parse_paired_file(good.substr(0, 20));
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(cut.error().message.find("line 1, column"), std::string::npos) << cut.error().message;
}

TEST(PairedFileParse, SavingReadsOnlyTheVersion) {
  // The machines may be anything here, but the text must still be one JSON object with exactly one
  // version and nothing after it. This is what lets a save go over a file whose list is damaged.
  EXPECT_EQ(parse_paired_version(R"({"machines":"anything","version":7})"), 7u);
  EXPECT_FALSE(parse_paired_version(R"({"machines":[]})").has_value());
  EXPECT_FALSE(parse_paired_version(R"({"version":1,"version":2})").has_value());
  EXPECT_FALSE(parse_paired_version(R"({"version":1} [])").has_value());
  EXPECT_FALSE(parse_paired_version("not json").has_value());
}

TEST(PairedFileParse, NameThatIsNotTextCannotBeSaved) {
  // The byte 0xff cannot occur in UTF-8. The error kind is invalid_input, as the fault lies in
  // what was passed in; unreadable files give invalid_data.
  auto r = format_paired_file({{"bad \xff name", kA}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoErrorKind::invalid_input);
}

TEST(PairedFileParse, ListsDifferByLengthNameIdAndOrder) {
  // Each line below differs from base in one way. The name comparison minds letter case, and the
  // same two entries in another order count as a different list.
  const PairedList base{{"Desk", kA}, {"Laptop", kB}};
  EXPECT_FALSE(paired_lists_differ(base, base));
  EXPECT_TRUE(paired_lists_differ(base, {{"Desk", kA}}));
  EXPECT_TRUE(paired_lists_differ(base, {{"Desk", kA}, {"laptop", kB}}));
  EXPECT_TRUE(paired_lists_differ(base, {{"Desk", kA}, {"Laptop", kC}}));
  EXPECT_TRUE(paired_lists_differ(base, {{"Laptop", kB}, {"Desk", kA}}));
}

}  // namespace
}  // namespace zelto::pairing

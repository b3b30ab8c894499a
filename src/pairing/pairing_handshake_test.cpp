// The pairing exchange on the fake network with the manual clock: two services that pair, and a
// hand-driven peer where a service must cope with a peer that misbehaves.
#include <gtest/gtest.h>

#include <cctype>

#include "src/pairing/accept.h"
#include "src/pairing/pairing_test_machines.h"
#include "src/pairing/unpair.h"

namespace zelto::pairing {
namespace {

using namespace testing;

// Checks the pairing exchange in memory: first the commitment, check code and nonce helpers
// against fixed values, then whole exchanges between the services a_ and b_ on one FakeNetwork,
// then one service facing messages the test sends by hand. A test starts an exchange as a future,
// waits with eventually until the question it needs is recorded, answers it by its id and only
// then reads the future, which would block before that. Time limits run on clock_, so a test waits
// until the expected waits are registered and then advances it.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  auto b = decode_nonce(hex);
  EXPECT_TRUE(b);
  // Falls back to no bytes, so that a bad literal is reported as a failed expectation and the
  // value of an error is not read.
  return b ? *b : std::vector<std::uint8_t>{};
}

// The bytes count up from the first and wrap after 255: counting(0, 32) is 0 to 31, counting(250,
// 8) is 250 to 255 and then 0 and 1.
std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
  return out;
}

// Fills an id with a run of 32 bytes, so id_bytes(0) and id_bytes(32) have no byte in common. The
// ids serve as plain input to the check code; no secret key belongs to them here.
p2p::EndpointId id_bytes(std::uint8_t from) {
  p2p::EndpointId id{};
  auto b = counting(from, 32);
  std::copy(b.begin(), b.end(), id.begin());
  return id;
}

// Made with python3's hashlib, independently of this code.
TEST(PairingCodes, KnownAnswers) {
  struct Commitment {
    std::vector<std::uint8_t> bytes;
    const char* sha256;
  } commitments[] = {
      {std::vector<std::uint8_t>(32, 0),
       "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925"},
      {counting(0, 32), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd"},
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  // The digest comes as 64 lower-case hex digits, and the last case shows that empty input has a
  // commitment as well.
  for (const auto& c : commitments) EXPECT_EQ(commitment_of(c.bytes), c.sha256);
  // The digest of the raw bytes, not of their text.
  EXPECT_NE(commitment_of(std::vector<std::uint8_t>(32, 0)),
            "60e05bd1b195af2f94112fa7197a5c88289058840ce7c6df9693756bc6250f55");

  // The first two cases swap the ids but keep the nonces, and the code goes from 003984 to 835302:
  // who dials is part of the input, so both machines must agree on the roles. The third case
  // changes just the answering nonce, the last one has a nonce of two bytes. Codes are compared as
  // text because leading zeros belong to them.
  struct Code {
    p2p::EndpointId dialing, answering;
    std::vector<std::uint8_t> dialing_nonce, answering_nonce;
    const char* code;
  } codes[] = {
      {id_bytes(0), id_bytes(32), std::vector<std::uint8_t>(32, 0x11),
       std::vector<std::uint8_t>(32, 0x22), "003984"},
      {id_bytes(32), id_bytes(0), std::vector<std::uint8_t>(32, 0x11),
       std::vector<std::uint8_t>(32, 0x22), "835302"},
      {id_bytes(0), id_bytes(32), std::vector<std::uint8_t>(32, 0x11),
       std::vector<std::uint8_t>(32, 0x03), "069901"},
      {id_bytes(0), id_bytes(32), std::vector<std::uint8_t>(32, 0x11), bytes_of("abcd"), "426548"},
  };
  for (const auto& c : codes)
    EXPECT_EQ(pairing_check_code(c.dialing, c.answering, c.dialing_nonce, c.answering_nonce),
              c.code);
}

TEST(PairingCodes, NoncesNamesAndHexadecimal) {
  auto a = make_nonce();
  auto b = make_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(bytes_of(to_hex(*a)), std::vector<std::uint8_t>(a->begin(), a->end()));
  // Reading takes capital digits too. A commitment is stricter, as
  // ACommitmentInOtherLetterCaseIsRefused shows.
  EXPECT_EQ(bytes_of("ABcd"), (std::vector<std::uint8_t>{0xab, 0xcd}));
  // One case each for an odd number of digits, for characters that are not hexadecimal, and for a
  // prefix: "0x12" has an even length but fails on its x.
  for (const char* bad : {"abc", "zz", "0x12"}) {
    auto d = decode_nonce(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error(), (IoError{IoErrorKind::invalid_data, "not a random number"}));
  }
  struct {
    std::optional<std::string> sent;
    const char* shown;
  } names[] = {{std::nullopt, "Unnamed machine"},
               {"", "Unnamed machine"},
               {" \t\u00a0\n", "Unnamed machine"},
               {"  Study mac \n", "Study mac"}};
  for (const auto& n : names) EXPECT_EQ(machine_name_or_default(n.sent), n.shown);
}

// Endpoints on the shared network; discovery on one of the machine's own, so that no nearby
// machine shows up and every "pairing-changed" comes from the exchange.
struct FakeTransport : PairingTransport {
  explicit FakeTransport(p2p::FakeNetwork& net) : net(net) {}
  p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& s) override {
    // Takes just the key and the ALPNs from the settings; the in-memory network needs nothing
    // else.
    return net.endpoint(s.secret_key, s.alpns);
  }
  p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& e,
                                                         std::string_view) override {
    return alone.discovery(e.id());
  }
  // Held by reference, so the network has to outlive the transport. Both machines of a test share
  // it, which is how they reach each other, while each transport has its own alone.
  p2p::FakeNetwork& net;
  p2p::FakeNetwork alone;
};

// The fixture owns the network, the clock and the questions put to the dialing user. a_ and b_
// point into machines_ of the base class and are good only until that list is cleared.
class Handshake : public Machines {
 protected:
  void SetUp() override {
    Machines::SetUp();
    a_ = &machine(std::make_shared<FakeTransport>(net_), "desk-a", &clock_);
    // The blanks around the name are deliberate: the service sends the name as it is and the
    // receiving side trims it, so the list of a_ shows "laptop-b" while the raw Offer still has
    // the blanks.
    b_ = &machine(std::make_shared<FakeTransport>(net_), "  laptop-b ", &clock_);
  }

  std::future<PairingResult<PairedMachine>> dial(Machine& from, Machine& to) {
    // The line break after the id stands for a pasted one, which the dial has to accept. The
    // questions for the dialing user go to requests_, not to the events of the machine.
    return begin(pair_with_machine(from.service, to.hex() + "\n", sink_into(requests_)));
  }
  // Answers the n-th question (asked, then request) of a machine.
  void answer_ask(Machine& m, bool yes, std::size_t n = 0) {
    // The exchange runs alongside the test, so the question may not be there yet; with n = 0 this
    // waits for at least one entry. A failed ASSERT leaves just this helper, and the test goes on.
    ASSERT_TRUE(eventually([&] { return m.events->asked_list().size() > n; }));
    answer_pairing_request(*m.service, m.events->asked_list()[n].id, yes);
  }
  void answer_request(Machine& m, bool yes) {
    // The check question carries the same id as the earlier ask. Waiting until it is recorded
    // keeps this answer from being given while the first question is still the open one.
    ASSERT_TRUE(eventually([&] { return !m.events->request_list().empty(); }));
    answer_pairing_request(*m.service, m.events->request_list()[0].id, yes);
  }
  void answer_dialer(Machine& m, bool yes) {
    // requests_ belongs to the fixture and not to a machine, so m has to be the machine that
    // dialed.
    ASSERT_TRUE(eventually([&] { return !requests_->list().empty(); }));
    answer_pairing_request(*m.service, requests_->list()[0].id, yes);
  }
  void wait_for_clock(std::size_t waits) {
    // Wants the exact number of waits. A wait registered after clock_.advance would miss that
    // step, and the test would then hang on a limit that does not run out.
    ASSERT_TRUE(eventually([&] { return clock_.waiting() == waits; }))
        << clock_.waiting() << " waits instead of " << waits;
  }
  static PairingError declined() { return PairingError::of(PairingError::Kind::declined); }
  // For a table of cases: both machines anew, with nothing recorded, each with a window open.
  void start_over() {
    // GoogleTest builds one fixture per test, not per pass of a loop, so this repeats the set-up
    // by hand. TearDown comes before the machines are dropped, and SetUp then points a_ and b_ at
    // the new ones. requests_ is replaced because answer_dialer takes the first entry, which would
    // otherwise be a question of the previous case. The network and the clock carry on, so cases
    // may rely on time steps but not on absolute times.
    TearDown();
    machines_.clear();
    requests_ = std::make_shared<Requests>();
    SetUp();
    open_window(*a_);
    open_window(*b_);
  }

  // A peer driven by the test: its own endpoint on the network.
  PairingLink raw_dial(Machine& to) {
    // A fresh key makes every raw peer a machine the service has not seen. The ALPN list is empty
    // because this endpoint dials and does not listen.
    auto ep = net_.endpoint(p2p::generate_secret_key(), {});
    // Keeps the endpoint alive after this function returns, for as long as the test uses the link.
    raw_endpoints_.push_back(ep);
    auto link = run(
        dial_pairing(*ep, p2p::EndpointAddress{to.id(), {}, {}}, std::string(kPairAlpn), clock_));
    EXPECT_TRUE(link) << (link ? "" : link.error().message);
    return link ? *link : PairingLink{};
  }
  IoResult<Message> raw_read(const PairingLink& link) { return run(read_frame(*link.recv)); }
  void raw_send(const PairingLink& link, Message m) {
    ASSERT_TRUE(run(write_message(*link.send, std::move(m))));
  }

  p2p::FakeNetwork net_;
  ManualClock clock_;
  Machine* a_ = nullptr;
  Machine* b_ = nullptr;
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  std::vector<std::shared_ptr<p2p::Endpoint>> raw_endpoints_;
};

TEST_F(Handshake, BothConfirmAndEachListsTheOther) {
  open_window(*a_);
  open_window(*b_);
  // Taken after the windows are open, so that changes made by opening them are not counted.
  const int a_changes = a_->events->changes, b_changes = b_->events->changes;
  auto result = dial(*a_, *b_);
  answer_ask(*b_, true);
  answer_request(*b_, true);
  answer_dialer(*a_, true);
  auto paired = result.get();
  ASSERT_TRUE(paired) << debug_form(paired.error());
  EXPECT_EQ(*paired, (PairedMachine{"laptop-b", b_->id()}));
  EXPECT_EQ(a_->list(), PairedList{*paired});
  EXPECT_EQ(b_->list(), (PairedList{{"desk-a", a_->id()}}));
  EXPECT_EQ(a_->events->changes, a_changes + 1);
  // The future tells when the dialing side is done; the answering side finishes in its own time
  // and needs a wait.
  EXPECT_TRUE(eventually([&] { return b_->events->changes == b_changes + 1; }));

  // One request id for every question put to the answering user, and the same check code on
  // both machines.
  auto asked = b_->events->asked_list();
  auto requests = b_->events->request_list();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(asked[0].name, "desk-a");
  EXPECT_EQ(requests[0].id, asked[0].id);
  ASSERT_TRUE(eventually([&] { return b_->events->ended_list().size() == 1; }));
  EXPECT_EQ(b_->events->ended_list()[0], asked[0].id);
  ASSERT_EQ(requests_->list().size(), 1u);
  EXPECT_EQ(requests_->list()[0].check, requests[0].check);
  EXPECT_EQ(requests_->list()[0].name, "laptop-b");
  EXPECT_EQ(requests[0].check.size(), 6u);
  // The dialing user's question is reported as ended too, under the id that its sink received.
  EXPECT_EQ(a_->events->ended_list(), std::vector<std::uint64_t>{requests_->list()[0].id});
}

TEST_F(Handshake, ADeclineOnEitherSideRecordsNothing) {
  enum class Who { answering_asked, answering_check, dialing_check };
  for (Who who : {Who::answering_asked, Who::answering_check, Who::dialing_check}) {
    SCOPED_TRACE(static_cast<int>(who));
    start_over();
    auto result = dial(*a_, *b_);
    answer_ask(*b_, who != Who::answering_asked);
    // A no to the first question ends the exchange before a check code is shown, so waiting for
    // the later questions would fail here.
    if (who != Who::answering_asked) {
      answer_request(*b_, who != Who::answering_check);
      answer_dialer(*a_, who != Who::dialing_check);
    }
    EXPECT_EQ(result.get(), std::unexpected(declined()));
    EXPECT_TRUE(a_->list().empty());
    EXPECT_TRUE(b_->list().empty());
    EXPECT_TRUE(eventually([&] { return b_->events->ended_list().size() == 1; }));
  }
}

TEST_F(Handshake, AnAnswerAt119SecondsPairsAndAt120BothDecline) {
  for (auto wait : {119s, 120s}) {
    SCOPED_TRACE(wait.count());
    start_over();
    auto result = dial(*a_, *b_);
    answer_ask(*b_, true);
    // The dialing user says yes first, so that what is left open is the answer on b_, the one
    // being timed.
    answer_dialer(*a_, true);
    ASSERT_TRUE(eventually([&] { return !b_->events->request_list().empty(); }));
    // Two window timers, the dialer's wait for the peer and the answering user's 120 s.
    wait_for_clock(4);
    // At 119 s the question is still open and a yes pairs. At 120 s the limit itself counts as a
    // no, and the dialer gets the same error as for a real one.
    clock_.advance(wait);
    if (wait == 119s) {
      answer_request(*b_, true);
      auto paired = result.get();
      EXPECT_TRUE(paired);
      EXPECT_EQ(b_->list().size(), 1u);
    } else {
      EXPECT_EQ(result.get(), std::unexpected(declined()));
      EXPECT_TRUE(a_->list().empty());
      EXPECT_TRUE(b_->list().empty());
    }
  }
}

TEST_F(Handshake, ACommitmentInOtherLetterCaseIsRefused) {
  open_window(*b_);
  auto link = raw_dial(*b_);
  const auto nonce = make_nonce().value();
  std::string commitment = commitment_of(nonce);
  for (auto& c : commitment) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The commitment is taken without complaint at this point: it can be checked only once the nonce
  // is revealed.
  raw_send(link, Pair{"raw", commitment});
  answer_ask(*b_, true);
  auto offer = raw_read(link);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(std::holds_alternative<Offer>(*offer));
  EXPECT_EQ(std::get<Offer>(*offer).name, "  laptop-b ");
  // Reveals the true nonce, so letter case is the one thing that differs. The comparison is of
  // text, not of decoded bytes.
  raw_send(link, Reveal{to_hex(nonce)});
  // The exchange ends without the check code: the request is over and the peer hears nothing.
  ASSERT_TRUE(eventually([&] { return b_->events->ended_list().size() == 1; }));
  EXPECT_TRUE(b_->events->request_list().empty());
  EXPECT_FALSE(raw_read(link));
  // A refused exchange has to give the lock back, or every later pairing on this machine would be
  // busy.
  EXPECT_FALSE(b_->service->pairing_lock.locked());
}

TEST_F(Handshake, APairWhileTheWindowIsClosedOrAnotherExchangeRunsIsDeclinedUnasked) {
  // Open because a machine is paired, but the window is closed.
  b_->add_paired("other", p2p::endpoint_id_of(p2p::generate_secret_key()));
  ASSERT_TRUE(run(pairing_enable(b_->service, std::nullopt)));
  auto closed = raw_dial(*b_);
  raw_send(closed, Pair{"raw", commitment_of(make_nonce().value())});
  auto reply = raw_read(closed);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<Declined>(*reply));
  EXPECT_TRUE(b_->events->asked_list().empty());

  ASSERT_TRUE(run(set_pairing_window(b_->holders, b_->service, "main", true)));
  auto first = raw_dial(*b_);
  raw_send(first, Pair{"first", commitment_of(make_nonce().value())});
  // Waits until the first exchange has reached its question and so holds the machine; without this
  // the second Pair could arrive first. The question stays unanswered on purpose.
  ASSERT_TRUE(eventually([&] { return b_->events->asked_list().size() == 1; }));
  auto second = raw_dial(*b_);
  raw_send(second, Pair{"second", commitment_of(make_nonce().value())});
  reply = raw_read(second);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<Declined>(*reply));
  EXPECT_EQ(b_->events->asked_list().size(), 1u);
}

TEST_F(Handshake, ClosingTheWindowWhileDialingDeclines) {
  open_window(*a_);
  open_window(*b_);
  auto result = dial(*a_, *b_);
  ASSERT_TRUE(eventually([&] { return b_->events->asked_list().size() == 1; }));
  // Nobody answers on b_ and the clock stands still, so the closed window alone ends the dial.
  ASSERT_TRUE(run(set_pairing_window(a_->holders, a_->service, "main", false)));
  EXPECT_EQ(result.get(), std::unexpected(declined()));
}

TEST_F(Handshake, ASilentPairConnectionIsDroppedAt10SecondsAndALateFirstFrameToo) {
  open_window(*b_);
  // Nothing at all: no stream within 10 s.
  auto ep = net_.endpoint(p2p::generate_secret_key(), {});
  raw_endpoints_.push_back(ep);
  auto silent =
      run(async_connect(*ep, p2p::EndpointAddress{b_->id(), {}, {}}, std::string(kPairAlpn)));
  ASSERT_TRUE(silent);
  wait_for_clock(2);  // the window's timer and the wait for the stream
  // Checks the limit from both sides: still open at 9 s, closed once the tenth second is reached.
  clock_.advance(9s);
  EXPECT_FALSE((*silent)->close_info());
  clock_.advance(1s);
  EXPECT_TRUE(eventually([&] { return (*silent)->close_info().has_value(); }));

  // A stream whose first frame is only complete after 11 s.
  auto late = raw_dial(*b_);
  // Two bytes are not a whole frame and no more follow: a peer that has begun to send does not get
  // more time.
  ASSERT_TRUE(run(async_write(*late.send, {0, 0})));
  wait_for_clock(2);  // the window's timer and the wait for the first message
  clock_.advance(11s);
  EXPECT_TRUE(eventually([&] { return late.connection->close_info().has_value(); }));
  EXPECT_TRUE(b_->events->asked_list().empty());
}

TEST_F(Handshake, TheFirstMessageDecidesWhatAPairConnectionGets) {
  b_->add_paired("other", p2p::endpoint_id_of(p2p::generate_secret_key()));
  ASSERT_TRUE(run(pairing_enable(b_->service, std::nullopt)));
  const int changes = b_->events->changes;
  // An unpair from a machine that is not listed is answered all the same, and changes nothing.
  auto unpair = raw_dial(*b_);
  // The sender has a fresh id, so it is not the listed "other". Unpair is served although the
  // pairing window is closed.
  raw_send(unpair, Unpair{});
  auto reply = raw_read(unpair);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<Done>(*reply));
  EXPECT_EQ(b_->list().size(), 1u);
  EXPECT_EQ(b_->events->changes, changes);
  // Anything else gets no reply: the connection is dropped.
  for (Message first : {Message{Done{}}, Message{Confirmed{}}}) {
    auto link = raw_dial(*b_);
    raw_send(link, first);
    EXPECT_FALSE(raw_read(link));
  }
  EXPECT_TRUE(b_->events->removed.empty());
}

TEST_F(Handshake, RemovingIsFalseWhenThePeerAnswersOtherwiseOrNotInFiveSeconds) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    // A peer of the test's own that listens on the pairing ALPN.
    auto key = p2p::generate_secret_key();
    auto peer = net_.endpoint(key, {std::string(kPairAlpn)});
    raw_endpoints_.push_back(peer);
    a_->add_paired("peer", peer->id());
    ASSERT_TRUE(run(pairing_enable(a_->service, std::nullopt)));
    // Started in the background because the test has to play the peer while the removal waits for
    // its answer.
    auto removing = begin(remove_paired_machine(a_->service, p2p::endpoint_id_to_hex(peer->id())));
    auto connection = run(async_accept(*peer));
    ASSERT_TRUE(connection);
    auto stream = run(async_accept_bi(**connection));
    ASSERT_TRUE(stream);
    auto first = run(read_frame(*stream->recv));
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<Unpair>(*first));
    if (answers) {
      ASSERT_TRUE(run(write_message(*stream->send, Declined{})));
    } else {
      wait_for_clock(1);  // the wait for the answer
      clock_.advance(5s);
    }
    // False means that the peer did not confirm; it is a value and not an error. The entry here
    // goes in both cases.
    EXPECT_EQ(removing.get(), PairingResult<bool>(false));
    EXPECT_TRUE(a_->list().empty());
  }
}

TEST_F(Handshake, AReconcileWaitsForARunningExchange) {
  open_window(*a_);
  open_window(*b_);
  auto result = dial(*a_, *b_);
  ASSERT_TRUE(eventually([&] { return b_->events->asked_list().size() == 1; }));
  auto reconcile = begin(reconcile_task(b_->service));
  // This wait is in real time, not on clock_. The reconcile can go on only after the no below has
  // ended the exchange.
  EXPECT_EQ(reconcile.wait_for(100ms), std::future_status::timeout);
  answer_ask(*b_, false);
  EXPECT_EQ(result.get(), std::unexpected(declined()));
  reconcile.get();
}

TEST_F(Handshake, AnAnsweringSideThatCannotSaveMakesTheDialerDecline) {
  // A later program's file: it reads, but this one refuses to write it.
  const std::string later = R"({"version": 2, "machines": []})";
  write_file(b_->folder / kPairedFileName, later);
  open_window(*a_);
  open_window(*b_);
  auto result = dial(*a_, *b_);
  answer_ask(*b_, true);
  answer_request(*b_, true);
  answer_dialer(*a_, true);
  EXPECT_EQ(result.get(), std::unexpected(declined()));
  // The dialer saves only after the other side reports success, so two yeses are not enough and no
  // file appears here.
  EXPECT_FALSE(fs::exists(a_->folder / kPairedFileName));
  EXPECT_EQ(b_->file(), later);
}

TEST_F(Handshake, PairingChecksComeBeforeAnyDial) {
  // Not an id, or no endpoint open.
  auto no = run(pair_with_machine(a_->service, "not an id", {}));
  EXPECT_EQ(no, std::unexpected(PairingError::of(PairingError::Kind::no_invitation)));
  EXPECT_EQ(run(pair_with_machine(a_->service, "", {})), no);
  EXPECT_EQ(run(pair_with_machine(a_->service, b_->hex(), {})),
            std::unexpected(PairingError::off()));
  // Busy: an exchange holds the lock; no connection is made.
  open_window(*a_);
  open_window(*b_);
  // Has to stay in scope until the dial has returned, since it stands for a running exchange.
  auto held = a_->service->pairing_lock.try_lock();
  EXPECT_EQ(run(pair_with_machine(a_->service, "  " + b_->hex() + "\n", {})),
            std::unexpected(PairingError::of(PairingError::Kind::busy)));
  EXPECT_TRUE(b_->events->asked_list().empty());
}

}  // namespace
}  // namespace zelto::pairing

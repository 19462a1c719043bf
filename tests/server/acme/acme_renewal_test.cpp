/*
 * Drives the certificate renewal task through whole runs without a network or real time. A fixture
 * hands the task a clock, a sleep, a printer and a connection to a scripted authority, and lets it
 * run until its allowance of sleeps is spent. The tests then look at what is left: printed lines,
 * lengths of the sleeps, files on disk, installed certificates and the requests the authority saw.
 * They steer a run through the files, the authority's answers and a hook on the sleep. The last
 * test starts the real server binary instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "server/acme/acme_test_support.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "platform/test_dir.h"
#include "server/acme/acme_renewal.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::acme_renewal_test {
namespace {

using namespace acme_test;

constexpr const char* kDomain = "example.test";
// A day in microseconds, the unit of the bench clock: 24 * 3,600 * 1,000,000.
constexpr std::int64_t kDay = 86'400'000'000;

// Gives the permission bits, or 0 when stat fails, so a missing file cannot pass a comparison with
// 0600.
unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::int64_t end_of(const std::string& pem) { return *certificate_end(pem_certificates(pem)->at(0)); }

// The clock and the console of one run of the task. The task ends after `sleeps_left`
// sleeps; each sleep moves the clock on by its length.
struct Bench {
  std::int64_t now = 0;
  std::vector<std::chrono::seconds> waits;
  int sleeps_left = 1;
  std::vector<std::string> out, err;
  std::function<void()> on_sleep;  // runs before each sleep ends
};

// Stands in for the task's sleep without waiting. The wait is noted and the clock moved before the
// hook runs, so a hook that reads waits.size() counts the sleep it is called from. The bench is
// taken by value, which keeps it alive in the coroutine's frame.
asio::awaitable<bool> fake_sleep(std::shared_ptr<Bench> bench, std::chrono::seconds wait) {
  bench->waits.push_back(wait);
  bench->now += std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  if (bench->on_sleep) bench->on_sleep();
  // True tells the task to go on. With sleeps_left at 1 the first sleep brings it to 0 and returns
  // false, so one sleep means one pass of the task.
  co_return --bench->sleeps_left > 0;
}

class AcmeRenewal : public ::testing::Test {
 protected:
  AcmeRenewal() { start_afresh(); }

  // Runs the task until its sleeps are used up.
  void run_task(int sleeps, const std::string& domain = kDomain) {
    bench->sleeps_left = sleeps;
    RenewalSettings settings;
    settings.dir = dir;
    settings.domain = domain;
    settings.directory_url = ca->base + "/dir";
    settings.poll_interval = std::chrono::milliseconds(0);
    auto scripted = ca;
    settings.make_ca = [scripted]() -> std::expected<CaHandle, std::string> {
      return std::make_shared<ScriptedConnection>(scripted);
    };
    auto b = bench;
    settings.now = [b] { return b->now; };
    settings.sleep = [b](std::chrono::seconds wait) { return fake_sleep(b, wait); };
    settings.print = [b](bool error, const std::string& line) { (error ? b->err : b->out).push_back(line); };
    run(renew_certificates(std::move(settings), certs));
  }

  std::string domain_file(const std::string& name) const { return join_path(acme_file(dir, kDomain), name); }

  // Stores a certificate for the domain as an earlier run would have.
  std::string store(const std::string& not_after, bool with_key = true) {
    PemPair pair = self_signed({kDomain}, not_after);
    EXPECT_TRUE(make_directories(acme_file(dir, kDomain)));
    EXPECT_TRUE(write_file_durably(domain_file("cert.pem"), pair.cert));
    if (with_key) {
      EXPECT_TRUE(write_private_file(domain_file("key.pem"), pair.key));
    }
    return pair.cert;
  }

  // A new directory, authority and bench, for the next case of a table.
  void start_afresh() {
    // The order matters: the authority validates challenges by looking into the same Certs that
    // the task fills, so certs has to exist before ca is made from it.
    dir = make_test_dir("renewal");
    PemPair own_pair = self_signed({"own.test"});
    certs = std::make_shared<Certs>(*certified_key_from_pem(own_pair.cert, own_pair.key), std::string(kDomain));
    ca = std::make_shared<ScriptedCa>(certs, kDomain);
    bench = std::make_shared<Bench>();
    // Sets the clock to the start of 2026 by making a certificate that ends then and reading its
    // end back, which gives the task's own time scale without a date conversion here.
    bench->now = end_of(self_signed({kDomain}, "20260101000000Z").cert);
  }

  // Counts newOrder requests as they arrived, refused ones included.
  std::size_t orders() const { return ca->requests_to(ca->base + "/order").size(); }

  std::string dir;
  std::shared_ptr<Certs> certs;
  std::shared_ptr<ScriptedCa> ca;
  std::shared_ptr<Bench> bench = std::make_shared<Bench>();
};

TEST_F(AcmeRenewal, FirstStartOrdersStoresAndInstalls) {
  ca->chain = self_signed({kDomain}, "20260930120000Z").cert;
  run_task(1);
  EXPECT_EQ(bench->out, std::vector<std::string>{"certificate for example.test until 2026-09-30T12:00:00Z"});
  EXPECT_TRUE(bench->err.empty());
  EXPECT_EQ(orders(), 1u);
  EXPECT_EQ(bench->waits, std::vector<std::chrono::seconds>{std::chrono::seconds(43'200)});

  // The account key: PKCS#8 DER, owner-only, the key that signed newAccount.
  const std::string key_file = acme_file(dir, "account.key");
  EXPECT_EQ(mode_of(key_file), 0600u);
  auto account_key = AccountKey::from_pkcs8(*read_file(key_file));
  ASSERT_TRUE(account_key) << account_key.error();
  EXPECT_EQ(*ca->account_jwk, account_jwk(AcmeAccount{std::nullopt, std::move(*account_key)}));

  EXPECT_EQ(*read_file(domain_file("cert.pem")), ca->chain);
  EXPECT_EQ(mode_of(domain_file("key.pem")), 0600u);
  auto stored = certified_key_from_pem(*read_file(domain_file("cert.pem")), *read_file(domain_file("key.pem")));
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_NE(certs->issued(), nullptr);
  EXPECT_EQ(certs->issued()->chain_der(), *pem_certificates(ca->chain));
  EXPECT_EQ(EVP_PKEY_eq(certs->issued()->key(), (*stored)->key()), 1);
  // The challenge certificate has to be gone once the order is through.
  EXPECT_EQ(certs->challenge(), nullptr);

  // A second domain served from the same directory shares the account key and keeps its
  // certificate apart.
  const std::string account_bytes = *read_file(key_file);
  // A new Certs and a new authority stand for a second server, while dir and with it account.key
  // stay as the first run left them.
  certs = std::make_shared<Certs>(certs->self_signed(), std::string("other.test"));
  ca = std::make_shared<ScriptedCa>(certs, "other.test");
  run_task(1, "other.test");
  EXPECT_EQ(*read_file(key_file), account_bytes);
  EXPECT_TRUE(path_exists(join_path(acme_file(dir, "other.test"), "cert.pem")));
  EXPECT_NE(*read_file(domain_file("cert.pem")), ca->chain);
}

TEST_F(AcmeRenewal, StoredCertificateIsInstalledAndRenewedThirtyDaysBeforeItsEnd) {
  const std::string stored = store("20300101000000Z");
  const std::int64_t end = end_of(stored);
  // Starts 40 days before the end. After n sleeps of half a day 40 - n / 2 days are left: 30 after
  // 20 sleeps, 29.5 after 21, so the order falls after the 21st.
  bench->now = end - 40 * kDay;
  std::size_t sleeps_before_order = 0;
  SharedCertifiedKey installed_at_start;
  auto new_order = ca->answers[ca->base + "/order"];
  ca->answers[ca->base + "/order"] = [&, new_order](const Seen& s) {
    sleeps_before_order = bench->waits.size();
    return new_order(s);
  };
  // At the first sleep no order has been made yet, so what is installed then can only come from
  // the files.
  bench->on_sleep = [&] {
    if (bench->waits.size() == 1) installed_at_start = certs->issued();
  };
  // Two sleeps beyond the order, so one more check takes place with the new certificate, and
  // orders() at 1 shows that it does not order again.
  run_task(23);
  ASSERT_NE(installed_at_start, nullptr);
  EXPECT_EQ(installed_at_start->chain_der(), *pem_certificates(stored));
  // Checks every 12 hours; at 10 days exactly 30 days are left, which is not yet fewer.
  EXPECT_EQ(orders(), 1u);
  EXPECT_EQ(sleeps_before_order, 21u);
  EXPECT_EQ(bench->out.size(), 1u);
  for (auto wait : bench->waits) EXPECT_EQ(wait, std::chrono::seconds(43'200));
  EXPECT_EQ(certs->issued()->chain_der(), *pem_certificates(ca->chain));
}

TEST_F(AcmeRenewal, WhatIsFoundAtStart) {
  struct Case {
    std::string name;
    std::string not_after;  // "": no cert.pem
    bool key = true;
    std::string garbage;    // written as cert.pem instead when set
    bool installed;         // at the time of the first order
  };
  // The clock stands at the start of 2026, so an end on 30 January leaves 29 days, under the limit
  // of 30. A certificate past its end is still expected to be installed until the new one arrives;
  // one without a key or one that cannot be parsed is not.
  Case cases[] = {
      {"ends in 29 days", "20260130000000Z", true, "", true},
      {"ended already", "20250101000000Z", true, "", true},
      {"certificate without key", "20300101000000Z", false, "", false},
      {"unreadable certificate", "", true, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false},
      {"no files", "", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    std::string stored;
    if (!c.not_after.empty()) stored = store(c.not_after, c.key);
    if (!c.garbage.empty()) {
      // Puts a good key in place and the directory with it; then only cert.pem is spoilt, so the
      // case turns on the certificate alone.
      store("20300101000000Z");
      ASSERT_TRUE(write_file_durably(domain_file("cert.pem"), c.garbage));
    }
    SharedCertifiedKey at_order = nullptr;
    // Kept apart from at_order because null is also a valid finding there: this tells no order at
    // all from an order with nothing installed.
    bool asked = false;
    auto new_order = ca->answers[ca->base + "/order"];
    ca->answers[ca->base + "/order"] = [&, new_order](const Seen& s) {
      asked = true;
      at_order = certs->issued();
      return new_order(s);
    };
    run_task(1);
    EXPECT_TRUE(asked);  // an order runs at once
    if (c.installed) {
      ASSERT_NE(at_order, nullptr);
      EXPECT_EQ(at_order->chain_der(), *pem_certificates(stored));
    } else {
      EXPECT_EQ(at_order, nullptr);
    }
    EXPECT_EQ(bench->out.size(), 1u);
    EXPECT_TRUE(bench->err.empty());
  }
}

TEST_F(AcmeRenewal, FailedAttemptsAreRepeatedHourly) {
  // Written in the compact form that json::serialize produces, since the error line is expected to
  // repeat the body byte for byte after a parse and a serialize.
  const std::string refused = R"({"type":"urn:ietf:params:acme:error:rateLimited","detail":"later"})";
  auto new_order = ca->answers[ca->base + "/order"];
  ca->answers[ca->base + "/order"] = [&](const Seen&) {
    return std::expected<CaResponse, std::string>(json_answer(429, json::parse(refused)));
  };
  std::vector<std::string> account_keys;
  bench->on_sleep = [&] {
    account_keys.push_back(read_file(acme_file(dir, "account.key")).value_or(""));
    // The CA accepts again from the third attempt on.
    if (bench->waits.size() == 2) ca->answers[ca->base + "/order"] = new_order;
  };
  run_task(4);
  const std::string line = "certificate for example.test: " + ca->base + "/order: 429 " + refused;
  EXPECT_EQ(bench->err, (std::vector<std::string>{line, line}));
  EXPECT_EQ(bench->out.size(), 1u);
  using std::chrono::seconds;
  // Attempts one and two are refused and lead to waits of an hour. The third succeeds, and from
  // then on the task looks every 12 hours; the fourth pass finds nothing to do, which leaves three
  // orders.
  EXPECT_EQ(bench->waits, (std::vector<seconds>{seconds(3'600), seconds(3'600), seconds(43'200), seconds(43'200)}));
  // No new account key while account.key can be read.
  ASSERT_EQ(account_keys.size(), 4u);
  for (const std::string& k : account_keys) EXPECT_EQ(k, account_keys.front());
  EXPECT_EQ(orders(), 3u);
  EXPECT_EQ(certs->challenge(), nullptr);
}

TEST_F(AcmeRenewal, Refusals) {
  // A certificate whose end cannot be read: a notAfter of four characters.
  auto no_end_chain = [] {
    auto params = make_certificate_params({kDomain});
    auto key = generate_p256_key();
    auto pem = make_self_signed_pem(*params, key->get());
    BIO* in = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    // Four characters are no valid time, so reading the end fails although the certificate itself
    // still parses.
    ASN1_STRING_set(X509_getm_notAfter(x), "2099", 4);
    // Signed again because the signature covers notAfter.
    X509_sign(x, key->get(), EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(out);
    X509_free(x);
    return text;
  };
  struct Case {
    std::string name;
    // Returns void because the ASSERT macros need that. It works on dir and ca, so it must run
    // after start_afresh.
    std::function<void()> arrange;
    std::string error;  // the text after "certificate for example.test: "
    bool account_key_unchanged = false;
  };
  Case cases[] = {
      {"account key of garbage",
       [&] {
         ASSERT_TRUE(make_directories(acme_file(dir, "")));
         ASSERT_TRUE(write_private_file(acme_file(dir, "account.key"), "not a key"));
       },
       "", true},
      {"empty chain", [&] { ca->chain = ""; }, "no certificate"},
      {"chain without an end", [&] { ca->chain = no_end_chain(); }, "the certificate has no end"},
      {"domain directory blocked by a file",
       [&] {
         ASSERT_TRUE(make_directories(acme_file(dir, "")));
         ASSERT_TRUE(write_file_durably(acme_file(dir, kDomain), "x"));
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    c.arrange();
    const std::string before = read_file(acme_file(dir, "account.key")).value_or("");
    run_task(1);
    ASSERT_EQ(bench->err.size(), 1u);
    const std::string start = "certificate for example.test: ";
    EXPECT_TRUE(bench->err[0].starts_with(start)) << bench->err[0];
    if (!c.error.empty()) {
      EXPECT_EQ(bench->err[0], start + c.error);
    }
    EXPECT_GT(bench->err[0].size(), start.size());
    EXPECT_TRUE(bench->out.empty());
    EXPECT_EQ(bench->waits, std::vector<std::chrono::seconds>{std::chrono::seconds(3'600)});
    // Whatever the attempt failed on, nothing may be installed or stored, even where the authority
    // issued a chain.
    EXPECT_EQ(certs->issued(), nullptr);
    EXPECT_FALSE(path_exists(domain_file("cert.pem")));
    if (c.account_key_unchanged) {
      EXPECT_EQ(read_file(acme_file(dir, "account.key")).value_or(""), before);
      EXPECT_TRUE(ca->seen.empty());
    }
  }
}

// An account key that is there but cannot be read is kept as it is and the attempt fails
// saying why; only an absent one is made anew. (A symbolic link that loops stands for
// any read failure that root's rights do not get past.)
TEST_F(AcmeRenewal, AnAccountKeyThatCannotBeReadIsKept) {
  struct Case {
    std::string name;
    std::function<void(const std::string& key)> arrange;
    std::string why;
  };
  // Neither case depends on permission bits: a directory cannot be read as a file, and a link to
  // itself never resolves.
  const Case cases[] = {
      {"a directory", [](const std::string& key) { ASSERT_TRUE(make_directories(key)); }, "Is a directory"},
      {"a link to itself", [](const std::string& key) { ASSERT_EQ(::symlink(key.c_str(), key.c_str()), 0); },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    const std::string key = acme_file(dir, "account.key");
    ASSERT_TRUE(make_directories(acme_file(dir, "")));
    c.arrange(key);
    struct stat before {};
    // lstat looks at the link itself; stat would follow the loop and fail.
    ASSERT_EQ(::lstat(key.c_str(), &before), 0);
    run_task(1);
    EXPECT_EQ(bench->err, std::vector<std::string>{"certificate for example.test: the account key " + key +
                                                   " cannot be read: " + c.why});
    EXPECT_TRUE(ca->seen.empty());
    struct stat after {};
    ASSERT_EQ(::lstat(key.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// The run command starts the task when it is given a domain: its first attempt reports on
// standard error when the authority cannot be reached.
TEST(AcmeRenewalBinary, RunWithADomainStartsTheTask) {
  using namespace startup_test;
  const std::string dir = join_path(make_test_dir("acme-run"), "srv");
  lay_out_installed(dir);
  const std::uint16_t closed = free_port();
  ServerProcess server({"run", "--dir", dir, "--port", std::to_string(free_port()), "--domain", "Tarnivel.Test",
                        "--acme", "https://127.0.0.1:" + std::to_string(closed) + "/dir"});
  ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
  // The domain was given as Tarnivel.Test and is expected in lower case here.
  const std::string line = "certificate for tarnivel.test: 127.0.0.1: Connection refused\n";
  // Waits at most 200 * 50 ms, which is 10 seconds, because the line may come after the "serving "
  // output.
  for (int i = 0; i < 200 && server.err().find(line) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.err(), line);
  EXPECT_EQ(mode_of(acme_file(dir, "account.key")), 0600u);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace tarnivel

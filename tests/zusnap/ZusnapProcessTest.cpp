// zusnap run as a process, as a storage engineer runs it, against the Gateway
// emulator over HTTPS on loopback. Mount waits are real outside the demo, so
// the mount path is exercised through `zusnap demo`, whose waits are shortened.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "GatewayTestEnv.h"
#include "ZuSimDevice.h"

namespace {

using nlohmann::json;

// A file that is missing or cannot be opened reads as an empty string, without a failure. Where
// that would make a check pass for nothing, the test has to assert that the text is not empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // chmod runs. The explicit chmod gives the exact mode whatever the umask is, also for a file
  // that existed before.
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Starts zusnap with these arguments; wait() collects it.
class Child {
 public:
  // Forks and returns at once, so several children can run at the same time. n goes into the names
  // of the output files and must differ between children that share a directory, or they overwrite
  // each other's output.
  Child(const std::vector<std::string>& args, const std::string& dir, int n,
        const std::map<std::string, std::string>& env = {}) {
    outPath_ = dir + "/out." + std::to_string(n);
    errPath_ = dir + "/err." + std::to_string(n);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Output goes to files, not pipes: a child can then never block on a full pipe while the
      // test is busy elsewhere.
      int o = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // With /dev/null as standard input the child has no terminal there to ask on, which
      // RevertAsksForConfirmationWhenNotOnATerminal depends on.
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::dup2(in, 0);
      // A test run started in the background ignores SIGINT; zusnap must get
      // the signals as it does under a terminal.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      // The given variables are set first and the two ZUSNAP_ ones removed afterwards, so neither
      // the tester's environment nor env can redirect a run to another catalog or configuration.
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::unsetenv("ZUSNAP_CATALOG");
      ::unsetenv("ZUSNAP_CONFIG");
      std::vector<char*> argv;
      std::string prog = ZUSNAP_PATH;
      argv.push_back(prog.data());
      // execv wants pointers to writable text, so the arguments are copied. The loop below has to
      // take each element by reference: pointers into a loop-local copy would dangle before execv
      // reads them.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      // The argument list ends with a null pointer. execv returns only on failure; _exit then ends
      // the child without running the test program's exit handlers or flushing its copied buffers,
      // and wait() reports 127.
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
  }
  pid_t pid() const { return pid_; }
  // To be called once per child, since waitpid reaps the process. The files are read after that,
  // when the child can write no more.
  Outcome wait() {
    Outcome r;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Follows the shell's convention: a child killed by SIGINT (2) gives 130. An ordinary exit
    // with 130 looks the same, so a test cannot tell the two apart by the code.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath_);
    r.err = readFile(errPath_);
    return r;
  }

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
};

// Each test gets a Gateway with one system, one pool and two volumes, two simulated devices that
// belong to those volumes, and file paths of its own. The catalog is not created here, so a test
// starts without arrays until it calls addArray().
class ZusnapProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog = env.dir() + "/catalog.json";
    config = env.dir() + "/zusnap.conf";
    pwFile = env.dir() + "/password";
    logFile = env.dir() + "/zusnap.log";
    writeFile(config, "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT=1\n");
    // The file ends in a newline that is not part of the password, as an editor would leave it.
    // The login works only if zusnap strips it.
    writeFile(pwFile, env.gateway().password() + "\n");
    systemId = env.gateway().addSystem();
    pool = env.gateway().addStoragePool(systemId);
    vol1 = env.gateway().addVolume(systemId, pool, "data01");
    vol2 = env.gateway().addVolume(systemId, pool, "data02");
    // The last field ties the device path to the Gateway: it is built from the ids of the system
    // and the volume just added, so /dev/scinia stands for vol1 and /dev/scinib for vol2.
    ASSERT_TRUE(zuSimWriteDevice(
        env.simDir(), {"/dev/scinia", "EMC", "ScaleIO", "EMC-" + systemId + "-" + vol1}));
    ASSERT_TRUE(zuSimWriteDevice(
        env.simDir(), {"/dev/scinib", "EMC", "ScaleIO", "EMC-" + systemId + "-" + vol2}));
  }

  Outcome zusnap(std::vector<std::string> args,
                 const std::map<std::string, std::string>& extraEnv = {}) {
    // The global options come before the command, which is the first element of args. Every run
    // uses the same catalog and log file, so state carries over from one call to the next within a
    // test.
    std::vector<std::string> full = {"--catalog", catalog,      "--config",
                                     config,      "--log-file", logFile};
    full.insert(full.end(), args.begin(), args.end());
    // The counter gives each run its own output files.
    Child c(full, env.dir(), ++runs, extraEnv);
    Outcome r = c.wait();
    // Collects the output of all runs made through this helper, so that a test can search it for
    // secrets at its end.
    everything += r.out + r.err;
    return r;
  }

  void addArray() {
    Outcome r = zusnap({"array", "add", "a1", "--gateway", env.gateway().address(), "--user",
                        env.gateway().user(), "--system-id", systemId, "--password-file", pwFile});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // State of each request in the catalog, by snapshot name ("" for a prepared source).
  std::vector<std::pair<std::string, std::string>> listed() {
    Outcome r = zusnap({"list", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> out;
    // With exceptions switched off, malformed output gives a discarded value, which is not an
    // object. The check below then reports it as a failure along with the text, and the caller
    // gets an empty listing.
    json j = json::parse(r.out, nullptr, false);
    if (!j.is_object() || !j["requests"].is_array()) {
      ADD_FAILURE() << r.out;
      return out;
    }
    // The key is the device, a space and the snapshot name. A prepared source has no snapshot
    // name, so its key ends in the space, as in "/dev/scinia ".
    for (const auto& e : j["requests"])
      out.emplace_back(e["device"].get<std::string>() + " " + e["snapshot"].get<std::string>(),
                       e["stateText"].get<std::string>());
    return out;
  }

  testsupport::GatewayTestEnv env;
  std::string catalog, config, pwFile, logFile, systemId, pool, vol1, vol2;
  std::string everything;
  int runs = 0;
};

using Listing = std::vector<std::pair<std::string, std::string>>;

TEST_F(ZusnapProcess, LifeCycleWithoutMountShowsEachStepAndReachesTheGateway) {
  addArray();
  // The steps build on each other through the catalog, so their order is fixed. after is the
  // complete listing, not just what changed: revert and the first reconcile leave it as it was,
  // and delete keeps its rows as "deleted" until the next reconcile finds the volumes gone.
  // Snapshot names are the label, an underscore and the device's base name, such as
  // nightly_scinia.
  struct Step {
    std::vector<std::string> args;
    int code;
    Listing after;
  } steps[] = {
      {{"prepare", "/dev/scinia", "/dev/scinib"},
       0,
       {{"/dev/scinia ", "prepared"}, {"/dev/scinib ", "prepared"}}},
      {{"snap", "nightly", "/dev/scinia", "/dev/scinib"},
       0,
       {{"/dev/scinia ", "prepared"},
        {"/dev/scinib ", "prepared"},
        {"/dev/scinia nightly_scinia", "snapshot created"},
        {"/dev/scinib nightly_scinib", "snapshot created"}}},
      {{"reconcile"},
       0,
       {{"/dev/scinia ", "prepared"},
        {"/dev/scinib ", "prepared"},
        {"/dev/scinia nightly_scinia", "snapshot created"},
        {"/dev/scinib nightly_scinib", "snapshot created"}}},
      {{"revert", "--yes", "nightly_scinia"},
       0,
       {{"/dev/scinia ", "prepared"},
        {"/dev/scinib ", "prepared"},
        {"/dev/scinia nightly_scinia", "snapshot created"},
        {"/dev/scinib nightly_scinib", "snapshot created"}}},
      {{"delete", "nightly"},
       0,
       {{"/dev/scinia ", "prepared"},
        {"/dev/scinib ", "prepared"},
        {"/dev/scinia nightly_scinia", "deleted"},
        {"/dev/scinib nightly_scinib", "deleted"}}},
      {{"reconcile", "nightly"},
       0,
       {{"/dev/scinia ", "prepared"},
        {"/dev/scinib ", "prepared"},
        {"/dev/scinia nightly_scinia", "gone from the array"},
        {"/dev/scinib nightly_scinib", "gone from the array"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0]);
    // Cleared for each step, so that the count of snapshotVolumes requests below covers this step
    // only.
    env.gateway().clearRequests();
    Outcome r = zusnap(s.args);
    EXPECT_EQ(r.code, s.code) << r.out << r.err;
    EXPECT_EQ(listed(), s.after);
    if (s.args[0] == "snap") {
      // One consistent group: both snapshots in one snapshotVolumes request.
      int snaps = 0;
      // The requests of the listing above are in this list as well, so it is filtered by path
      // before anything is counted.
      for (const auto& q : env.gateway().requests())
        if (q.path.find("/action/snapshotVolumes") != std::string::npos) {
          ++snaps;
          EXPECT_EQ(q.method, "POST");
          EXPECT_NE(q.body.find("nightly_scinia"), std::string::npos) << q.body;
          EXPECT_NE(q.body.find("nightly_scinib"), std::string::npos) << q.body;
        }
      EXPECT_EQ(snaps, 1);
      EXPECT_TRUE(env.gateway().volumeByName("nightly_scinia").has_value());
    }
    if (s.args[0] == "delete") {
      // The Gateway itself is asked, since the catalog's "deleted" alone would not prove that the
      // volumes are gone.
      EXPECT_FALSE(env.gateway().volumeByName("nightly_scinia").has_value());
      EXPECT_FALSE(env.gateway().volumeByName("nightly_scinib").has_value());
    }
  }

  // The table names the states in words.
  Outcome table = zusnap({"list"});
  EXPECT_NE(table.out.find("nightly_scinia"), std::string::npos);
  EXPECT_NE(table.out.find("gone from the array"), std::string::npos);

  // Neither the password nor any session token reached an output, the
  // catalog or the log.
  const std::string files = readFile(catalog) + readFile(logFile);
  // An empty log, or an empty list of tokens below, would let the search for secrets pass without
  // having searched anything.
  EXPECT_FALSE(readFile(logFile).empty());
  std::vector<std::string> secrets = env.gateway().issuedTokens();
  ASSERT_FALSE(secrets.empty());
  secrets.push_back(env.gateway().password());
  for (const std::string& s : secrets) {
    EXPECT_EQ(everything.find(s), std::string::npos) << "secret in stdout/stderr";
    EXPECT_EQ(files.find(s), std::string::npos) << "secret in the catalog or the log";
  }
  struct stat st {};
  ASSERT_EQ(::stat(catalog.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ZusnapProcess, FailedBatchReportsTheHostErrorAndKeepsTheRequests) {
  // The Gateway refuses the snapshot: both requests stay in the catalog as
  // failed, with the host error text, and the exit code says none succeeded.
  addArray();
  ASSERT_EQ(zusnap({"prepare", "/dev/scinia", "/dev/scinib"}).code, 0);
  // Only POST requests to a system instance are refused, so logging in still works and the failure
  // comes from the snapshot itself.
  env.gateway().addFault({gwemu::FaultRule::Status, "POST", "/api/instances/System::*", 500,
                          "{\"message\":\"boom\",\"httpStatusCode\":500,\"errorCode\":0}", 0, -1});
  Outcome r = zusnap({"--json", "snap", "s1", "/dev/scinia", "/dev/scinib"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["result"], 1);
  // One error for the whole group although two requests failed, since both went to the Gateway
  // together.
  ASSERT_EQ(j["errors"].size(), 1u);
  EXPECT_EQ(j["errors"][0]["code"], 60001);
  EXPECT_EQ(listed(), (Listing{{"/dev/scinia ", "prepared"},
                               {"/dev/scinib ", "prepared"},
                               {"/dev/scinia s1_scinia", "snapshot failed"},
                               {"/dev/scinib s1_scinib", "snapshot failed"}}));
  // A failed group can be forgotten; its label is then free again.
  EXPECT_EQ(zusnap({"forget", "s1"}).code, 0);
  // The two prepared sources are left: forgetting the label s1 removed both failed requests, but
  // not the preparations they were based on.
  EXPECT_EQ(listed().size(), 2u);
  // Prepared sources are forgotten by their request id; then nothing holds
  // the array in the catalog any more.
  EXPECT_EQ(zusnap({"forget", "1", "2"}).code, 0);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(zusnap({"array", "remove", "a1"}).code, 0);
}

TEST_F(ZusnapProcess, BadUsageIsRefusedBeforeAnyGatewayRequest) {
  addArray();
  // Only /dev/scinia is prepared; the row for an unprepared device relies on /dev/scinib being
  // left out.
  ASSERT_EQ(zusnap({"prepare", "/dev/scinia"}).code, 0);
  writeFile(env.dir() + "/open-pw", "secret\n", 0644);
  writeFile(env.dir() + "/comma-pw", "a,b\n", 0600);
  // An array whose password file was opened to others after it was added.
  const std::string laterOpen = env.dir() + "/later-open-pw";
  // The mode has to be 0600 while the array is added, because a file open to others is refused at
  // that point already. It is opened up afterwards to show that the check is repeated when the
  // password is used.
  writeFile(laterOpen, env.gateway().password() + "\n", 0600);
  ASSERT_EQ(zusnap({"array", "add", "a3", "--gateway", env.gateway().address(), "--user",
                    env.gateway().user(), "--system-id", systemId, "--password-file", laterOpen})
                .code,
            0);
  ::chmod(laterOpen.c_str(), 0644);
  // Taken after all the preparation, as the state that each refused command must leave unchanged
  // down to the last byte.
  const std::string before = readFile(catalog);
  // message is a fragment to be found on standard error, and env holds extra variables for that
  // run. A new row has to fail with exit code 1, without a request to the Gateway and without a
  // change to the catalog.
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* message;
  } rows[] = {
      {"unknown command", {"frobnicate"}, {}, "unknown command \"frobnicate\""},
      {"unknown option", {"list", "--colour"}, {}, "unknown option --colour"},
      {"no command", {}, {}, "usage: zusnap"},
      {"missing device", {"prepare"}, {}, "usage: zusnap prepare"},
      {"unknown catalog entry", {"mount", "nosuch"}, {}, "no snapshot named \"nosuch\""},
      {"missing array",
       {"prepare", "--array", "nosuch", "/dev/scinib"},
       {},
       "no array named \"nosuch\""},
      {"unprepared device", {"snap", "l", "/dev/scinib"}, {}, "device /dev/scinib is not prepared"},
      {"label too long",
       {"snap", "a-label-far-too-long-for-it", "/dev/scinia"},
       {},
       "at most 27 fit"},
      {"label with a slash", {"snap", "a/b", "/dev/scinia"}, {}, "is not usable"},
      {"password on the command line",
       {"array", "add", "a2", "--password", "x"},
       {},
       "never taken from the command line"},
      {"unreadable password file",
       {"array", "add", "a2", "--gateway", "127.0.0.1", "--user", "u", "--system-id", "1",
        "--password-file", env.dir() + "/no-such-file"},
       {},
       "cannot read the password file"},
      {"password file readable by others",
       {"array", "add", "a2", "--gateway", "127.0.0.1", "--user", "u", "--system-id", "1",
        "--password-file", env.dir() + "/open-pw"},
       {},
       "can be read or written by others (mode 0644)"},
      {"password with a comma",
       {"array", "add", "a2", "--gateway", "127.0.0.1", "--user", "u", "--system-id", "1",
        "--password-file", env.dir() + "/comma-pw"},
       {},
       "holds a ','"},
      {"password from an unset variable",
       {"array", "add", "a2", "--gateway", "127.0.0.1", "--user", "u", "--system-id", "1"},
       {},
       "no password"},
      {"password file opened to others since",
       {"prepare", "--array", "a3", "/dev/scinib"},
       {},
       "can be read or written by others (mode 0644)"},
      {"revert not confirmed", {"revert", "x"}, {}, "no snapshot named \"x\""},
      {"bad log level", {"--log-level", "loud", "list"}, {}, "--log-level takes"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Drops whatever the preparation or the row before sent, so that a request found below belongs
    // to this row.
    env.gateway().clearRequests();
    Outcome run = zusnap(r.args, r.env);
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_TRUE(env.gateway().requests().empty());
    EXPECT_EQ(readFile(catalog), before);
  }
  // The open password file's content never shows.
  EXPECT_EQ(everything.find("secret"), std::string::npos);
}

TEST_F(ZusnapProcess, RevertAsksForConfirmationWhenNotOnATerminal) {
  // Without --yes and without a terminal to ask on, nothing is overwritten.
  addArray();
  ASSERT_EQ(zusnap({"prepare", "/dev/scinia"}).code, 0);
  // The snapshot exists, so the refusal below comes from the missing confirmation and not from an
  // unknown name.
  ASSERT_EQ(zusnap({"snap", "r", "/dev/scinia"}).code, 0);
  env.gateway().clearRequests();
  Outcome r = zusnap({"revert", "r"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("confirm with --yes"), std::string::npos) << r.err;
  EXPECT_TRUE(env.gateway().requests().empty());
}

TEST_F(ZusnapProcess, MalformedCatalogIsLeftByteForByte) {
  // The stray comma is the 12th character of the third line: four spaces, "a1" in quotes, colon,
  // space, brace, comma. That is the 3:12 expected in the message.
  const std::string text = "{\n  \"arrays\": {\n    \"a1\": {,}\n  }\n}\n";
  writeFile(catalog, text, 0600);
  // Both reading and changing commands are tried, as none of them may rewrite or replace a catalog
  // it cannot parse.
  for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                        {"prepare", "/dev/scinia"},
                                        {"reconcile"},
                                        {"array", "add", "a2", "--gateway", "127.0.0.1", "--user",
                                         "u", "--system-id", "1", "--password-file", pwFile}}) {
    SCOPED_TRACE(args[0]);
    Outcome r = zusnap(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("catalog.json:3:12: the catalog is not valid JSON"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(catalog), text);
  }
  EXPECT_TRUE(env.gateway().requests().empty());
}

TEST_F(ZusnapProcess, ConcurrentRunsOnOneCatalogLoseNoUpdate) {
  addArray();
  // Eight array adds at once, then two prepares at once: every one is kept.
  std::vector<std::unique_ptr<Child>> children;
  // All eight are started before the first wait, so they compete for the catalog. They take
  // numbers from 100 up for their output files, clear of the fixture's own run counter.
  for (int i = 0; i < 8; ++i)
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{"--catalog", catalog, "array", "add", "x" + std::to_string(i),
                                 "--gateway", "127.0.0.1", "--user", "u", "--system-id",
                                 std::to_string(i), "--password-file", pwFile},
        env.dir(), 100 + i));
  for (auto& c : children) EXPECT_EQ(c->wait().code, 0);
  children.clear();
  // The array has to be named, since the catalog now holds nine and only a1 was added with the
  // emulator's address. dev[10] is the last letter of the path, so the output files get the
  // numbers 200 and 201.
  for (const char* dev : {"/dev/scinia", "/dev/scinib"})
    children.push_back(
        std::make_unique<Child>(std::vector<std::string>{"--catalog", catalog, "--config", config,
                                                         "--array", "a1", "prepare", dev},
                                env.dir(), 200 + (dev[10] - 'a')));
  for (auto& c : children) {
    Outcome r = c->wait();
    EXPECT_EQ(r.code, 0) << r.err;
  }
  json j = json::parse(readFile(catalog), nullptr, false);
  ASSERT_TRUE(j.is_object());
  // a1 and the eight added at once. A run that wrote back a catalog read before another's update
  // would leave fewer.
  EXPECT_EQ(j["arrays"].size(), 9u);
  // The two prepares ran at once, so the catalog holds them in either order.
  EXPECT_THAT(listed(),
              ::testing::UnorderedElementsAre(Listing::value_type{"/dev/scinia ", "prepared"},
                                              Listing::value_type{"/dev/scinib ", "prepared"}));
}

TEST_F(ZusnapProcess, ASecondRunSaysWhoHoldsTheCatalog) {
  addArray();
  // Hold the lock from this process as a running zusnap would.
  int fd = ::open((catalog + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, so a zusnap process that opens the lock file itself is kept
  // out until this descriptor is closed.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string holder = "pid 4242 (zusnap mount)\n";
  // Emptied first, because the run in addArray may have left a longer text whose tail would follow
  // the new one. The content of the lock file is what zusnap quotes as the holder.
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::pwrite(fd, holder.data(), holder.size(), 0), static_cast<ssize_t>(holder.size()));
  // A wait of 0 makes the run give up at once instead of waiting for a lock this test still holds.
  Outcome r = zusnap({"--lock-wait", "0", "prepare", "/dev/scinia"});
  ::close(fd);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("in use by pid 4242 (zusnap mount)"), std::string::npos) << r.err;
  EXPECT_TRUE(env.gateway().requests().empty());
}

TEST_F(ZusnapProcess, SupportCheckCountsScaleIOVolumes) {
  ASSERT_TRUE(zuSimWriteDevice(env.simDir(), {"/dev/sdz", "ATA", "Disk", "X1"}));
  // The exit code sums up the whole list: 0 if all devices are ScaleIO volumes, 2 if only some
  // are, 1 if none is.
  struct Row {
    std::vector<std::string> devices;
    int code;
  } rows[] = {
      {{"/dev/scinia", "/dev/scinib"}, 0},
      {{"/dev/scinia", "/dev/sdz"}, 2},
      {{"/dev/sdz"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.devices.back());
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), row.devices.begin(), row.devices.end());
    Outcome r = zusnap(args);
    EXPECT_EQ(r.code, row.code) << r.out << r.err;
  }
  Outcome r = zusnap({"check", "/dev/scinia", "/dev/sdz"});
  EXPECT_NE(r.out.find("/dev/scinia  ScaleIO volume"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/dev/sdz  not a ScaleIO volume"), std::string::npos) << r.out;
}

TEST(ZusnapDemo, WholeJourneyGivesTheExpectedStates) {
  std::string dir = (std::filesystem::temp_directory_path() / "zusnap-demo-test-XXXXXX").string();
  // mkdtemp writes the final name into dir itself, so dir is the real path from here on.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // HOME points into the test's own directory, so a folder the demo left in the home would show up
  // there and not in the tester's.
  Child c({"demo"}, dir, 1, {{"HOME", dir}});
  Outcome r = c.wait();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Each text is searched for on its own from the start of the output, so the loop proves that the
  // steps appear, not their order.
  for (const char* step :
       {"1. add the array", "2. support check", "3. prepare", "4. snapshot", "5. mount",
        "6. unmount", "7. reconcile", "8. revert", "9. delete", "10. reconcile", "mounted",
        "unmounted", "deleted", "gone from the array", "is shortened",
        "Gateway requests: ", "demo: every step gave the expected states"})
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  // The demo leaves nothing behind in the user's home.
  EXPECT_FALSE(std::filesystem::exists(dir + "/.zusnap"));
  std::filesystem::remove_all(dir);
}

TEST(ZusnapDemo, LeavesNoFolderBehindWhetherItEndsOrIsInterrupted) {
  // The demo's folder holds the emulator's certificate, its password and a
  // catalog: neither a normal end nor a Ctrl-C or a kill in the middle of a
  // step may leave it in the temporary folder.
  struct Row {
    const char* label;
    int signal;  // 0: let it run to the end
    int code;
  } rows[] = {
      {"runs to the end", 0, 0},
      {"interrupted", SIGINT, 128 + SIGINT},
      {"terminated", SIGTERM, 128 + SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string dir = (std::filesystem::temp_directory_path() / "zusnap-demo-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    // A separate folder for TMPDIR, because the child's output files lie in dir. Whatever appears
    // in tmp can then only come from the demo.
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directory(tmp);
    Child c({"demo"}, dir, 1, {{"HOME", dir}, {"TMPDIR", tmp}});
    if (row.signal != 0) {
      // Its folder exists from before the emulator starts until the end.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Waits for the demo's folder, since a signal sent earlier would leave nothing to clean up
      // and prove nothing. The short sleep lets the signal arrive early in the run, and the limit
      // of 20 s keeps a demo that never creates the folder from hanging the test.
      while (std::filesystem::is_empty(tmp) && std::chrono::steady_clock::now() < giveUp)
        ::usleep(200);
      ::kill(c.pid(), row.signal);
    }
    Outcome r = c.wait();
    EXPECT_EQ(r.code, row.code) << r.out << r.err;
    // Checked after wait(), when the process has ended and any cleaning up it does is over.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

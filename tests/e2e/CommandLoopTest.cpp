// The copy server's execution loop and device-list difference, driven on a
// copy server directly (the batch exports always run snapshots in batch mode).
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "CMCopyRequest.h"
#include "LifecycleWorld.h"
#include "ZuSnapScaleIOCopyCommand.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace e2e {
namespace {

TEST(GetDiffDevices, KeepsNewNamesInOrder) {
  struct Case {
    const char* label;
    std::list<std::string> before, now, added;
  };
  const std::vector<Case> cases = {
      {"two new among old", {"a", "b"}, {"b", "c", "a", "d"}, {"c", "d"}},
      {"nothing new", {"a", "b"}, {"b", "a"}, {}},
      {"old ones gone", {"a", "b"}, {"c"}, {"c"}},
      {"a new name twice", {}, {"c", "c"}, {"c", "c"}},
      {"empty now", {"a"}, {}, {}},
  };
  CMCopyServerScaleIO server(nullptr);
  for (Case c : cases) {
    SCOPED_TRACE(c.label);
    std::list<std::string> added{"kept"};
    server.getDiffDevices(c.before, c.now, added);
    c.added.push_front("kept");
    EXPECT_EQ(added, c.added);
  }
}

// A command that never reaches "done" (a snapshot command outside batch mode)
// must end as a failure instead of being executed without end; its request is
// left as it was.
TEST(ProcessCmdList, FailsACommandThatNeverFinishes) {
  World w;
  const std::string sys = w.addSystem();
  const std::string v = w.addSourceVolume(sys, "data01");
  hostkit::RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");

  CMCopyServerScaleIO* server = new CMCopyServerScaleIO(&w.os());
  server->setLogger(&r);
  server->setCopyRequest(new CMCopyRequest(&r));
  ASSERT_EQ(server->createCopy(), COPY_SUCCESS);
  ASSERT_EQ(server->commands().size(), 1u);
  EXPECT_EQ(server->commands().front()->getState(), "create");

  int status = COPY_SUCCESS;
  server->processCmdList(status);
  EXPECT_EQ(status, COPY_FAILED);
  EXPECT_EQ(server->getNumFailedCmds(), 1u);
  EXPECT_EQ(server->commands().front()->getState(), "create");
  EXPECT_TRUE(hasLog(r, 2, "SCALEIO CMCopyServerScaleIO::processCmdList() -",
                     "copy type [create] command not done after [8] calls state [create]"));
  int executions = 0;
  for (const hostkit::LogLine& l : r.logs()) {
    executions += l.prefix == "SCALEIO CMScaleIOCopyCreateCommand::execute() -" ? 1 : 0;
  }
  EXPECT_EQ(executions, 8);
  EXPECT_TRUE(r.states().empty());
  EXPECT_TRUE(w.pathsEndingWith("/action/snapshotVolumes").empty());
  server->clearCmdList();
  delete server;
}

}  // namespace
}  // namespace e2e

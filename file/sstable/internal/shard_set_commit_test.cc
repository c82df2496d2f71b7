#include "file/sstable/internal/shard_set_commit.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_util.h"
#include "file/file.h"
#include "file/sstable/public/sstable_builder.h"

namespace file {
namespace sstable {
namespace {

const int kShards = 3;

// Shard sets made of small text files: what the commit moves is files, so
// "old-1" / "new-1" in shard 1 tells the sets apart.
class ShardSetCommitTest : public ::testing::Test {
 protected:
  void TearDown() override { SetCommitCrashStepForTesting(0); }

  std::string Out() const { return dir_.File("out"); }
  std::string Shard(int i) const {
    return ShardingSSTableBuilder::GetShardingPath(Out(), i, kShards);
  }
  std::string Record() const { return ShardSetCommitRecordPath(Out(), kShards); }

  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(File::WriteStringToFile(text, path)) << path;
  }

  void WriteOldSet() {
    for (int i = 0; i < kShards; ++i) Write(Shard(i), "old-" + std::to_string(i));
  }

  // Each shard's text, "-" for a missing shard.
  std::string SetContents() const {
    std::string all;
    for (int i = 0; i < kShards; ++i) {
      std::ifstream in(Shard(i));
      std::string text = "-";
      if (in) std::getline(in, text);
      all += (i > 0 ? " " : "") + text;
    }
    return all;
  }

  // Every name in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.path().c_str());
    EXPECT_TRUE(d != nullptr);
    while (struct dirent* entry = d != nullptr ? readdir(d) : nullptr) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Stages the set "new" (shard 2 absent) and commits it; true on success.
  bool CommitNewSet(const std::string& tag = "new") {
    Status s;
    std::unique_ptr<ShardSetStage> stage = ShardSetStage::Create(Out(), kShards, &s);
    if (stage == nullptr) return false;
    for (int i = 0; i < kShards - 1; ++i) {
      if (!File::WriteStringToFile(tag + "-" + std::to_string(i), stage->StagedPath(i))) {
        return false;
      }
    }
    return stage->Commit({kShards - 1}).ok();
  }

  // Runs body in a child process; returns its exit code.
  static int InChild(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  base::test::TempDir dir_;
};

TEST_F(ShardSetCommitTest, CommitReplacesTheWholeSetAndLeavesNothingElse) {
  WriteOldSet();
  Status s;
  std::unique_ptr<ShardSetStage> stage = ShardSetStage::Create(Out(), kShards, &s);
  ASSERT_TRUE(stage != nullptr) << s.ToString();
  EXPECT_EQ(dir_.path(), File::DirName(stage->dir()));
  EXPECT_EQ(0u, File::BaseName(stage->dir()).find(kTempDirPrefix));
  for (int i = 0; i < kShards; ++i) Write(stage->StagedPath(i), "new-" + std::to_string(i));
  EXPECT_EQ("old-0 old-1 old-2", SetContents());  // nothing published before the commit
  ASSERT_TRUE(stage->Commit({}).ok());
  EXPECT_EQ("new-0 new-1 new-2", SetContents());
  EXPECT_FALSE(File::Exists(stage->dir()));
  EXPECT_EQ((std::vector<std::string>{"out-00000-of-00003", "out-00001-of-00003",
                                      "out-00002-of-00003"}),
            Names());
}

// Shards marked absent lose their old file, through the stage and through
// CommitShardSet with files staged elsewhere; a relative output path works
// from any directory since the record names files relative to the output.
TEST_F(ShardSetCommitTest, AbsentShardsRemoveTheirOldFiles) {
  WriteOldSet();
  ASSERT_TRUE(CommitNewSet());
  EXPECT_EQ("new-0 new-1 -", SetContents());

  WriteOldSet();
  ASSERT_TRUE(File::CreateDir(dir_.File("runs"), 0755));
  Write(dir_.File("runs/b"), "run-1");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)) != nullptr);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  const Status s = CommitShardSet("out", kShards, {"", "runs/b", ""});
  ASSERT_EQ(0, chdir(cwd));
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ("- run-1 -", SetContents());
  EXPECT_EQ((std::vector<std::string>{"out-00001-of-00003", "runs"}), Names());
}

// Nothing changes at the final names when the commit cannot even start.
TEST_F(ShardSetCommitTest, MissingStagedShardChangesNothing) {
  WriteOldSet();
  const Status s = CommitShardSet(Out(), kShards, {dir_.File("a"), "", dir_.File("c")});
  EXPECT_TRUE(s.IsNotFound()) << s.ToString();
  EXPECT_NE(std::string::npos, s.message().find(dir_.File("a")));
  EXPECT_EQ("old-0 old-1 old-2", SetContents());
  EXPECT_FALSE(File::Exists(Record()));
  EXPECT_FALSE(CommitShardSet(Out(), kShards, {"", ""}).ok());  // wrong count
  Write(dir_.File("a"), "new-a");
  EXPECT_FALSE(CommitShardSet(Out(), kShards, {dir_.File("a"), dir_.File("a"), ""}).ok());
  EXPECT_EQ("old-0 old-1 old-2", SetContents());
}

// The heart of the protocol: a crash before any step of the commit leaves
// the old set, or a record whose recovery gives the new one; never a mix.
// Also after a cleaner ran (a staging directory with a linked record is not
// abandoned), after an interrupted recovery, and when the repair is the
// next commit instead of a recovery.
TEST_F(ShardSetCommitTest, CrashAtEveryStepLeavesTheOldOrTheNewSet) {
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE(step);
    ASSERT_LT(step, 100) << "the commit never finished";
    WriteOldSet();
    const int code = InChild([&] {
      SetCommitCrashStepForTesting(step);
      return CommitNewSet() ? 0 : 1;
    });
    if (code == 0) break;
    ASSERT_EQ(86, code);
    const bool pending = File::Exists(Record());
    if (!pending) {
      const std::string state = SetContents();
      EXPECT_TRUE(state == "old-0 old-1 old-2" || state == "new-0 new-1 -") << state;
    }
    EXPECT_GE(RemoveAbandonedTempDirs(dir_.path(), nullptr), 0);
    if (step % 2 == 0) {
      if (pending) {
        // A recovery that itself stops after its first action.
        EXPECT_EQ(86, InChild([&] {
          SetCommitCrashStepForTesting(2);
          RecoverShardSet(Out(), kShards);
          return 0;
        }));
      }
      ASSERT_TRUE(RecoverShardSet(Out(), kShards).ok());
      const std::string state = SetContents();
      if (pending) {
        EXPECT_EQ("new-0 new-1 -", state);
      } else {
        EXPECT_TRUE(state == "old-0 old-1 old-2" || state == "new-0 new-1 -") << state;
      }
    } else {
      ASSERT_TRUE(CommitNewSet("next"));
      EXPECT_EQ("next-0 next-1 -", SetContents());
    }
    // Once repaired, every staging directory is the cleaner's.
    EXPECT_GE(RemoveAbandonedTempDirs(dir_.path(), nullptr), 0);
    for (const std::string& name : Names()) EXPECT_EQ(0u, name.find("out-0000")) << name;
  }
  EXPECT_GT(step, 10);  // every sync, the link and each rename is a step
  EXPECT_EQ("new-0 new-1 -", SetContents());
}

// A record that does not parse is refused, and nothing is renamed.
TEST_F(ShardSetCommitTest, DamagedRecordIsRefused) {
  const std::string magic = "varotable shard set commit 1\n";
  const std::string good_lines =
      "rename s0\tout-00000-of-00003\nremove out-00001-of-00003\nrename s2\tout-00002-of-00003\n";
  const struct {
    const char* what;
    std::string text;
  } kCases[] = {
      {"no end", magic + good_lines},
      {"cut line", magic + good_lines + "en"},
      {"wrong magic", "varotable shard set commit 2\n" + good_lines + "end\n"},
      {"missing shard", magic + "rename s0\tout-00000-of-00003\nend\n"},
      {"another set's name", magic + "rename s0\tother-00000-of-00003\n" +
                                 "remove out-00001-of-00003\nremove out-00002-of-00003\nend\n"},
      {"bad escape", magic + "rename s\\x\tout-00000-of-00003\n" +
                         "remove out-00001-of-00003\nremove out-00002-of-00003\nend\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteOldSet();
    Write(dir_.File("s0"), "new-0");
    Write(dir_.File("s2"), "new-2");
    Write(Record(), c.text);
    base::test::LogCapture log;
    const Status s = RecoverShardSet(Out(), kShards);
    EXPECT_TRUE(s.IsCorruption()) << s.ToString();
    EXPECT_NE(std::string::npos, s.message().find(Record()));
    EXPECT_EQ(1u, log.lines().size());
    EXPECT_EQ("old-0 old-1 old-2", SetContents());
  }
  // The same lines with their end are carried out, escapes included.
  Write(dir_.File("s\t0"), "new-0");
  Write(Record(), magic + "rename s\\t0\tout-00000-of-00003\nremove out-00001-of-00003\n" +
                      "rename s2\tout-00002-of-00003\nend\n");
  ASSERT_TRUE(RecoverShardSet(Out(), kShards).ok());
  EXPECT_EQ("new-0 - new-2", SetContents());
  EXPECT_FALSE(File::Exists(Record()));
}

TEST_F(ShardSetCommitTest, AbandonedTempDirsAreRemovedLiveOnesKept) {
  Status s;
  std::unique_ptr<TempDir> live = TempDir::Create(dir_.path(), &s);
  ASSERT_TRUE(live != nullptr) << s.ToString();
  Write(live->path() + "/data", "x");
  // A process that made one and died without cleaning up.
  ASSERT_EQ(0, InChild([&] {
    Status child_status;
    std::unique_ptr<TempDir> dead = TempDir::Create(dir_.path(), &child_status);
    if (dead == nullptr) return 1;
    File::WriteStringToFile("x", dead->path() + "/data");
    _exit(0);  // no destructor
  }));
  // Directories without an owner file: a young one may be being set up.
  const std::string young = dir_.File(std::string(kTempDirPrefix) + "young");
  const std::string old = dir_.File(std::string(kTempDirPrefix) + "old");
  ASSERT_TRUE(File::CreateDir(young, 0755));
  ASSERT_TRUE(File::CreateDir(old, 0755));
  struct timeval two_minutes_ago[2];
  gettimeofday(&two_minutes_ago[0], nullptr);
  two_minutes_ago[0].tv_sec -= 120;
  two_minutes_ago[1] = two_minutes_ago[0];
  ASSERT_EQ(0, utimes(old.c_str(), two_minutes_ago));
  Write(dir_.File(std::string(kTempDirPrefix) + "file"), "not a directory");

  std::vector<std::string> removed;
  EXPECT_EQ(2, RemoveAbandonedTempDirs(dir_.path(), &removed));
  ASSERT_EQ(2u, removed.size());
  EXPECT_TRUE(std::find(removed.begin(), removed.end(), old) != removed.end());
  EXPECT_TRUE(File::Exists(live->path() + "/data"));
  EXPECT_TRUE(File::IsDir(young));
  EXPECT_EQ(3u, Names().size());  // live, young and the file

  const std::string live_path = live->path();
  live.reset();
  EXPECT_FALSE(File::Exists(live_path));
  EXPECT_EQ(-1, RemoveAbandonedTempDirs(dir_.File("missing"), nullptr));
}

}  // namespace
}  // namespace sstable
}  // namespace file

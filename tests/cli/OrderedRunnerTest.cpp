#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/OrderedRunner.h"

namespace tarsik::test {
namespace {

using cli::TJobResult;
using cli::TOrderedRunner;
using cli::TOutcome;
using cli::TRunNext;

// Collects what the runner writes, in the order it writes it.
struct TWritten {
    std::vector<std::string> Out;
    std::string Err;
    TOrderedRunner::TWrite Writer() {
        return [this](const TOutcome& outcome) {
            Out.push_back(outcome.Out);
            Err += outcome.Err;
            return TRunNext::Continue;
        };
    }
};

// The first job finishes last, the last first: each waits for its successor to have run.
TEST(OrderedRunnerTest, OutcomesAreWrittenInTheOrderTheJobsWereAdded) {
    constexpr int jobs = 4;
    std::vector<std::promise<void>> ran(jobs);
    TWritten written;
    TOrderedRunner runner(jobs, written.Writer());
    for (int i = 0; i < jobs; ++i) {
        ASSERT_TRUE(runner.Add([&ran, i] {
            if (i + 1 < jobs) ran[static_cast<std::size_t>(i) + 1].get_future().wait();
            ran[static_cast<std::size_t>(i)].set_value();
            return TOutcome{.Out = std::to_string(i)};
        }));
    }
    runner.Finish();
    EXPECT_EQ(written.Out, (std::vector<std::string>{"0", "1", "2", "3"}));
}

// After the outcome that stops, nothing is written and no further job runs.
TEST(OrderedRunnerTest, AStopInTheMiddleEndsTheRun) {
    std::atomic<int> run{0};
    TWritten written;
    TOrderedRunner runner(1, written.Writer());
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !runner.Add([&run, i] {
            ++run;
            return TOutcome{.Out = std::to_string(i),
                            .Next = i == 2 ? TRunNext::Stop : TRunNext::Continue};
        });
    }
    runner.Finish();
    EXPECT_EQ(written.Out, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(run, 3);
    EXPECT_FALSE(runner.AddDone({.Out = "late"}));
}

// Whatever a job throws, a standard exception or not, becomes its outcome: it fails and stops.
TEST(OrderedRunnerTest, AThrowingJobFailsAndStopsTheRun) {
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "std::exception" : "an int");
        TWritten written;
        TOrderedRunner runner(2, written.Writer());
        runner.Add([] { return TOutcome{.Out = "first"}; });
        runner.Add([standard]() -> TOutcome {
            if (standard) throw std::runtime_error("out of luck");
            throw 42;
        });
        runner.Add([] { return TOutcome{.Out = "never"}; });
        runner.Finish();
        EXPECT_EQ(written.Out, (std::vector<std::string>{"first", ""}));
        EXPECT_EQ(written.Err,
                  standard ? "tarsik-cli: out of luck\n" : "tarsik-cli: an unexpected error\n");
    }
}

// A writer that throws stops the run; the exception reaches the caller of Finish, not a thread.
TEST(OrderedRunnerTest, AThrowingWriterStopsTheRunAndIsRaisedByFinish) {
    int writes = 0;
    TOrderedRunner runner(2, [&writes](const TOutcome& outcome) -> TRunNext {
        ++writes;
        if (outcome.Out == "bad") throw std::runtime_error("cannot write");
        return TRunNext::Continue;
    });
    for (const char* out : {"good", "bad", "after", "after"}) {
        if (!runner.Add([out] { return TOutcome{.Out = out}; })) break;
    }
    EXPECT_THROW(runner.Finish(), std::runtime_error);
    EXPECT_EQ(writes, 2);
}

// A writer that asks to stop (standard output went away) ends the run as an outcome would.
TEST(OrderedRunnerTest, AWriterThatAsksToStopEndsTheRun) {
    std::vector<std::string> out;
    TOrderedRunner runner(1, [&out](const TOutcome& outcome) {
        out.push_back(outcome.Out);
        return TRunNext::Stop;
    });
    runner.Add([] { return TOutcome{.Out = "one", .Result = TJobResult::Failed}; });
    runner.Add([] { return TOutcome{.Out = "two"}; });
    runner.Finish();
    EXPECT_EQ(out, std::vector<std::string>{"one"});
}

// While the first job has not finished, nothing can be written: Add waits once the bound of
// pending outcomes is reached, so memory does not grow with the jobs still to come.
TEST(OrderedRunnerTest, AddWaitsAtTheBoundOfPendingOutcomes) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TWritten written;
    TOrderedRunner runner(2, written.Writer());
    const std::size_t bound = runner.PendingBound();
    const std::size_t total = bound + 10;
    std::atomic<std::size_t> added{0};
    std::thread adder([&] {
        runner.Add([released] {
            released.wait();
            return TOutcome{};
        });
        ++added;
        for (std::size_t i = 1; i < total; ++i) {
            runner.Add([] { return TOutcome{}; });
            ++added;
        }
    });
    for (int waited = 0; added < bound && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(added, bound);
    release.set_value();
    adder.join();
    runner.Finish();
    EXPECT_EQ(added, total);
    EXPECT_EQ(written.Out.size(), total);
}

}  // namespace
}  // namespace tarsik::test

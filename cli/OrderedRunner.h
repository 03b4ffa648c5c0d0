#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarsik::cli {

// Whether a run goes on after an outcome has been written.
enum class TRunNext { Continue, Stop };

// Whether a job's input could be handled.
enum class TJobResult { Done, Failed };

// What one job leaves to be written: text for standard output, text for standard error, and
// whether the whole run must stop after it.
struct TOutcome {
    std::string Out{};
    std::string Err{};
    TRunNext Next = TRunNext::Continue;
    TJobResult Result = TJobResult::Done;
    std::string Notice{};  // for standard error once a run, however many jobs give it
};

// Runs jobs on a number of threads and hands their outcomes to `write` one at a time, in the order
// the jobs were added, as soon as each one's turn has come. Few outcomes wait at once, so memory
// does not grow with the number of jobs. Once an outcome or `write` asks to stop, later outcomes
// are dropped unwritten and no further job is run. Nothing a job or `write` throws escapes a
// thread: a job's exception becomes an outcome that fails and stops the run; one from `write`
// stops the run and is raised again by Finish, on the caller's thread.
class TOrderedRunner {
public:
    using TWrite = std::function<TRunNext(const TOutcome&)>;

    TOrderedRunner(unsigned threads, TWrite write);
    ~TOrderedRunner();
    TOrderedRunner(const TOrderedRunner&) = delete;
    TOrderedRunner& operator=(const TOrderedRunner&) = delete;

    // Queues a job, waiting while too many outcomes are pending. False once the run has stopped.
    bool Add(std::function<TOutcome()> job);
    // Queues an outcome that is known already, in its place among the jobs.
    bool AddDone(TOutcome outcome);
    // Waits until every job has run and its outcome was written (or dropped); raises what `write`
    // raised, if it did.
    void Finish();
    // Outcomes that may be pending at once, written or not: beyond it, Add waits.
    std::size_t PendingBound() const { return maxPending_; }

private:
    void Work();
    void Join();
    bool WaitForRoom(std::unique_lock<std::mutex>& lock);
    void Complete(std::unique_lock<std::mutex>& lock, std::uint64_t seq, TOutcome outcome);

    TWrite write_;
    std::size_t maxPending_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint64_t, std::function<TOutcome()>>> queue_;
    std::map<std::uint64_t, TOutcome> done_;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t nextWrite_ = 0;
    bool stopped_ = false;
    bool closing_ = false;
    std::exception_ptr writeError_;
    std::vector<std::thread> threads_;
};

}  // namespace tarsik::cli

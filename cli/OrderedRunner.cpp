#include "OrderedRunner.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

namespace tarsik::cli {

namespace {

TOutcome JobError(std::string_view what) {
    return {.Err = "tarsik-cli: " + std::string(what) + '\n',
            .Next = TRunNext::Stop,
            .Result = TJobResult::Failed};
}

}  // namespace

TOrderedRunner::TOrderedRunner(unsigned threads, TWrite write)
    : write_(std::move(write)), maxPending_(4 * std::size_t{std::max(threads, 1u)} + 4) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { Work(); });
}

TOrderedRunner::~TOrderedRunner() { Join(); }

bool TOrderedRunner::WaitForRoom(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return stopped_ || nextSeq_ - nextWrite_ < maxPending_; });
    return !stopped_;
}

bool TOrderedRunner::Add(std::function<TOutcome()> job) {
    std::unique_lock lock(mutex_);
    if (!WaitForRoom(lock)) return false;
    queue_.emplace_back(nextSeq_++, std::move(job));
    changed_.notify_all();
    return true;
}

bool TOrderedRunner::AddDone(TOutcome outcome) {
    std::unique_lock lock(mutex_);
    if (!WaitForRoom(lock)) return false;
    Complete(lock, nextSeq_++, std::move(outcome));
    return !stopped_;
}

// Files the outcome and writes every outcome whose turn has come. Writing under the lock keeps
// the outputs whole and in order; it is short beside a job.
void TOrderedRunner::Complete(std::unique_lock<std::mutex>&, std::uint64_t seq, TOutcome outcome) {
    done_.emplace(seq, std::move(outcome));
    for (auto next = done_.find(nextWrite_); next != done_.end(); next = done_.find(nextWrite_)) {
        if (!stopped_) {
            try {
                stopped_ =
                    write_(next->second) == TRunNext::Stop || next->second.Next == TRunNext::Stop;
            } catch (...) {
                writeError_ = std::current_exception();
                stopped_ = true;
            }
        }
        done_.erase(next);
        ++nextWrite_;
    }
    changed_.notify_all();
}

void TOrderedRunner::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [seq, job] = std::move(queue_.front());
        queue_.pop_front();
        TOutcome outcome;
        if (!stopped_) {
            lock.unlock();
            try {
                outcome = job();
            } catch (const std::exception& error) {
                outcome = JobError(error.what());
            } catch (...) {
                outcome = JobError("an unexpected error");
            }
            lock.lock();
        }
        Complete(lock, seq, std::move(outcome));
    }
}

void TOrderedRunner::Join() {
    {
        std::unique_lock lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void TOrderedRunner::Finish() {
    Join();
    if (writeError_) std::rethrow_exception(std::exchange(writeError_, nullptr));
}

}  // namespace tarsik::cli

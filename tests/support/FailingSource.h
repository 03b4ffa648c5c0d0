#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "inspection/io/FileSource.h"
#include "inspection/io/InOutError.h"

namespace tarsik::test {

// A file whose reads fail on demand, as those of a failing disk do: the read numbered FailingRead
// (from 0) and every later one raise EFileReadError with EIO's code and text.
class TFailingSource final : public TFileSource {
public:
    TFailingSource(const TFileSource& file, std::size_t failingRead)
        : file_(file), failingRead_(failingRead) {}

    std::uint64_t Size() const override { return file_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        if (reads_++ >= failingRead_) throw EFileReadError(5, "Input/output error");
        return file_.ReadAt(offset, out);
    }
    std::size_t Reads() const { return reads_; }

private:
    const TFileSource& file_;
    std::size_t failingRead_;
    mutable std::size_t reads_ = 0;
};

}  // namespace tarsik::test

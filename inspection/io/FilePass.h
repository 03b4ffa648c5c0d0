#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "inspection/io/FileSource.h"

namespace tarsik {

// Hands every byte of the file to consume, in order, a block at a time, so that memory stays the
// same whatever the file's size. False when the file did not yield exactly the size it had when
// it was opened (it was cut or grew meanwhile): then what was consumed is not the file. A read
// that fails raises EFileReadError, as ReadAt does.
bool ReadEveryByte(const TFileSource& file, std::size_t blockSize,
                   const std::function<void(std::span<const std::byte>)>& consume);

}  // namespace tarsik

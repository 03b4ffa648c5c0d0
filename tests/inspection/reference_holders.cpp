// Objects that keep a reference to what they were made from refuse a temporary, which would be
// gone before their first read; checked when this file compiles.
#include <optional>
#include <span>
#include <type_traits>

#include "inspection/detections/DetectionContext.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/CachedSource.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {
namespace {

using TEntropySpan = std::span<const std::optional<double>>;
using detections::TDetectionContext;

static_assert(std::is_constructible_v<TCheckedReader, const TMemorySource&>);
static_assert(!std::is_constructible_v<TCheckedReader, TMemorySource>);

static_assert(std::is_constructible_v<TCachedSource, const TMemorySource&>);
static_assert(!std::is_constructible_v<TCachedSource, TMemorySource>);

static_assert(std::is_constructible_v<THeaderFields, const TWindowHeaderBlock&>);
static_assert(!std::is_constructible_v<THeaderFields, TWindowHeaderBlock>);

static_assert(std::is_constructible_v<TImageContext, const TMemorySource&, const TImageReport&>);
static_assert(!std::is_constructible_v<TImageContext, TMemorySource, const TImageReport&>);
static_assert(!std::is_constructible_v<TImageContext, const TMemorySource&, TImageReport>);
static_assert(!std::is_constructible_v<TImageContext, TMemorySource, TImageReport>);

static_assert(std::is_constructible_v<TDetectionContext, const TMemorySource&, const TImageReport&,
                                      TEntropySpan>);
static_assert(
    !std::is_constructible_v<TDetectionContext, TMemorySource, const TImageReport&, TEntropySpan>);
static_assert(
    !std::is_constructible_v<TDetectionContext, const TMemorySource&, TImageReport, TEntropySpan>);
static_assert(
    !std::is_constructible_v<TDetectionContext, TMemorySource, TImageReport, TEntropySpan>);

}  // namespace
}  // namespace tarsik

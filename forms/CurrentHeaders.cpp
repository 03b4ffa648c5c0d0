#include "forms/CurrentHeaders.h"

namespace tarsik {

namespace {
TWindowHeaderBlock& CurrentHeadersStore() {
    static TWindowHeaderBlock block{};
    return block;
}
}  // namespace

const TWindowHeaderBlock& CurrentHeaders() { return CurrentHeadersStore(); }

void RememberHeaders(const TImageReport& report) {
    if (report.Stage != TInspectStage::NoDosHeader) CurrentHeadersStore() = report.Headers;
}

void ResetCurrentHeaders() { CurrentHeadersStore() = TWindowHeaderBlock{}; }

}  // namespace tarsik

#include "forms/CurrentHeaders.h"

namespace tarsik {

namespace {
THeaderBlock& CurrentHeadersStore() {
    static THeaderBlock block{};
    return block;
}
}  // namespace

const THeaderBlock& CurrentHeaders() { return CurrentHeadersStore(); }

void RememberHeaders(const TImageReport& report) {
    if (report.Stage != TInspectStage::NoDosHeader) CurrentHeadersStore() = report.Headers;
}

void ResetCurrentHeaders() { CurrentHeadersStore() = THeaderBlock{}; }

}  // namespace tarsik

// Microsoft Visual C++ and LINK, from the "Rich" header the linker writes before the PE header:
// each entry names a tool build, and the build names the Visual Studio release.
#include <string>

#include "inspection/detections/DetectionContext.h"
#include "inspection/image/RichHeader.h"
#include "inspection/image/RichProducts.h"

namespace tarsik::detections {

namespace {

// The release where the table knows it, else the toolset and the build the entry records.
std::string ReleaseText(const TRichProduct& product, const TRichEntry& entry) {
    if (product.Release) return std::string(*product.Release);
    const std::string build = "build " + std::to_string(entry.Build);
    return product.Toolset.empty() ? build : std::string(product.Toolset) + ", " + build;
}

struct TNewest {
    const TRichEntry* Entry = nullptr;
    TRichProduct Product;
};

}  // namespace

void DetectMsvc(TDetectionContext& context, TFindings& findings) {
    const auto& rich = context.Rich();
    // Without the key nothing can be decoded, and without "DanS" nothing was: no claim.
    if (!rich || rich->Shape == TRichShape::NoKey || rich->Shape == TRichShape::NoStart) return;
    TNewest compiler, linker;
    for (const TRichEntry& entry : rich->Entries) {
        const TRichProduct product = RichProductOf(entry.ProductId, entry.Build);
        TNewest* newest = nullptr;
        if (product.Tool == TRichTool::CCompiler || product.Tool == TRichTool::CppCompiler)
            newest = &compiler;
        else if (product.Tool == TRichTool::Linker)
            newest = &linker;
        if (newest && (!newest->Entry || entry.Build > newest->Entry->Build)) {
            newest->Entry = &entry;
            newest->Product = product;
        }
    }
    const std::string where = "Rich header at " + Hex(rich->RichOffset) + " (key " +
                              Hex(rich->Key) + (rich->ChecksumMatches ? "" : ", not its checksum") +
                              (rich->Shape == TRichShape::HalfEntry ? ", its last entry cut" : "") +
                              ")";
    auto add = [&](const TNewest& found, TDetectionKind kind, std::string name) {
        if (!found.Entry) return;
        findings.push_back({kind, std::move(name), ReleaseText(found.Product, *found.Entry),
                            where + ": " + std::string(RichToolText(found.Product.Tool)) +
                                " product id " + std::to_string(found.Entry->ProductId) +
                                ", build " + std::to_string(found.Entry->Build) + ", " +
                                std::to_string(found.Entry->Count) + " objects"});
    };
    add(compiler, TDetectionKind::Compiler, "Microsoft Visual C++");
    add(linker, TDetectionKind::Linker, "Microsoft LINK");
}

}  // namespace tarsik::detections

#include "inspection/signatures/ImportIni.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "inspection/signatures/PatternAlphabet.h"
#include "inspection/signatures/Signatures.h"
#include "inspection/text/TerminalText.h"

namespace tarsik {

namespace {

constexpr std::size_t BlockSize = 64 * 1024;
// How much of a line or a token a message quotes.
constexpr std::size_t QuoteLength = 40;
// Longer keys are none the importer knows, longer values no "true".
constexpr std::size_t KeyLength = 32;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The pattern character for a character of a token: digits in either case, "?" the wildcard.
std::optional<char> PatternCharOf(char c) {
    if (c == '?') return PatternWildcard;
    const char upper = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    if (const auto value = PatternDigitValue(upper)) return PatternDigit(*value);
    return std::nullopt;
}

// Text fed a character at a time, without its leading and trailing blanks, of which only the
// first `capacity` characters are kept; the length counts them all.
class TBoundedText {
public:
    explicit TBoundedText(std::size_t capacity) : capacity_(capacity) { kept_.reserve(capacity); }

    void Add(char c) {
        if (count_ == 0 && IsBlank(c)) return;
        if (kept_.size() < capacity_) kept_ += c;
        ++count_;
        if (!IsBlank(c)) length_ = count_;
    }
    void Clear() {
        kept_.clear();
        count_ = 0;
        length_ = 0;
    }
    // Characters added since the first that is not blank: the index the next one will have.
    std::uint64_t Count() const { return count_; }
    // The length without trailing blanks.
    std::uint64_t Length() const { return length_; }
    bool Whole() const { return length_ <= kept_.size(); }
    // The kept part of the text, without trailing blanks when it is whole.
    std::string_view Text() const {
        return std::string_view(kept_).substr(0, static_cast<std::size_t>(length_));
    }
    // The text in double quotes for a message, cut short with "..." when it is long.
    std::string Quoted() const {
        const std::string_view text = Text().substr(0, QuoteLength);
        return "\"" + EscapeLatin1(text) + (Length() > text.size() ? "...\"" : "\"");
    }

private:
    std::size_t capacity_;
    std::string kept_;
    std::uint64_t count_ = 0;
    std::uint64_t length_ = 0;
};

struct TSignature {
    std::string Pattern;               // up to MaxLineLength characters of it
    std::uint64_t Length = 0;          // the whole pattern's length
    std::optional<std::string> Error;  // what is wrong with its first bad token
};

struct TEntry {
    std::size_t HeaderLine = 0;
    std::string Name;  // between the header's first "[" and its last "]", when it fits a line
    std::uint64_t NameLength = 0;
    std::optional<std::string> Spoiled;  // why the entry cannot be trusted, whatever its keys say
    std::optional<TSignature> Signature;
    bool EpOnly = false;
};

// The line for one entry, or why it is left out.
std::optional<std::string> Convert(const TEntry& entry, std::string& reason) {
    if (entry.Spoiled) {
        reason = *entry.Spoiled;
        return std::nullopt;
    }
    if (!entry.EpOnly) {
        reason = "not an entry-point signature (ep_only is not true)";
        return std::nullopt;
    }
    if (!entry.Signature) {
        reason = "no signature";
        return std::nullopt;
    }
    // A zero byte would cut the line before its "]", and the cut line would match every file.
    if (entry.Name.find('\0') != std::string::npos) {
        reason = "a zero byte in the name";
        return std::nullopt;
    }
    // "[=PATTERN]" answers "Unknown!" when it matches, and no later line is tried.
    if (entry.NameLength == 0) {
        reason = "empty name: the line would answer \"" + std::string(UnknownName) +
                 "\" and hide every later line";
        return std::nullopt;
    }
    const TSignature& signature = *entry.Signature;
    if (signature.Error) {
        reason = *signature.Error;
        return std::nullopt;
    }
    if (signature.Length == 0) {
        reason = "empty signature";
        return std::nullopt;
    }
    // The matcher reads only the first characters of a line; cut there, it would lose its "]".
    const std::uint64_t length = 1 + entry.NameLength + 1 + signature.Length + 1;
    if (length > MaxLineLength) {
        reason = "the line would be " + std::to_string(length) + " characters, over " +
                 std::to_string(MaxLineLength);
        return std::nullopt;
    }
    std::string line = "[";
    for (const char c : entry.Name) line += c == '=' || c == ']' ? '-' : c;
    line += '=' + signature.Pattern + ']';
    return line;
}

// Reads the sections a character at a time, so that no line is ever held whole.
class TIniReader {
public:
    TIniReader(std::ostream& out,
               const std::function<void(std::size_t, const std::string&)>& skipped)
        : out_(out), skipped_(skipped) {}

    void Feed(char c) {
        quote_.Add(c);
        switch (state_) {
            case TState::Start:
                if (IsBlank(c)) return;
                if (c == ';') {
                    state_ = TState::Ignore;
                } else if (c == '[') {
                    state_ = TState::Header;
                    HeaderChar(c);
                } else {
                    state_ = TState::Key;
                    KeyChar(c);
                }
                return;
            case TState::Header:
                HeaderChar(c);
                return;
            case TState::Key:
                KeyChar(c);
                return;
            case TState::Signature:
                SignatureChar(c);
                return;
            case TState::EpOnly:
                value_.Add(c);
                return;
            case TState::HiddenHeader:
            case TState::Ignore:
                return;
        }
    }

    void EndLine() {
        switch (state_) {
            case TState::Start:
            case TState::Ignore:
                break;
            case TState::Header:
                OpenEntry();
                break;
            case TState::HiddenHeader:
                Finish();
                entry_.emplace();
                entry_->HeaderLine = line_;
                entry_->Spoiled = "text before the \"[\" of a section header: " + quote_.Quoted();
                break;
            case TState::Key:
                // No "=": not the format, so the entry's keys may not be what its writer meant.
                if (entry_ && !entry_->Spoiled)
                    entry_->Spoiled =
                        "line " + std::to_string(line_) +
                        " is not a key, a section header or a comment: " + quote_.Quoted();
                break;
            case TState::Signature:
                EndToken();
                entry_->Signature = std::move(signature_);
                break;
            case TState::EpOnly:
                entry_->EpOnly = value_.Whole() && SameIgnoringCase(value_.Text(), "true");
                break;
        }
        state_ = TState::Start;
        quote_.Clear();
        text_.Clear();
        value_.Clear();
        lastBracket_.reset();
        ++line_;
    }

    // Writes or names the entry at hand.
    void Finish() {
        if (!entry_) return;
        std::string reason;
        if (const std::optional<std::string> line = Convert(*entry_, reason))
            out_ << *line << '\n';
        else
            skipped_(entry_->HeaderLine, reason);
        entry_.reset();
    }

private:
    enum class TState { Start, Ignore, Header, HiddenHeader, Key, Signature, EpOnly };

    void HeaderChar(char c) {
        if (c == ']') lastBracket_ = text_.Count();
        text_.Add(c);
    }

    void OpenEntry() {
        Finish();
        entry_.emplace();
        entry_->HeaderLine = line_;
        // Trailing blanks do not count, and no "]" at all leaves the rest of the line as the name.
        const std::uint64_t end = lastBracket_.value_or(text_.Length());
        entry_->NameLength = end - 1;
        entry_->Name = std::string(text_.Text().substr(1, static_cast<std::size_t>(end - 1)));
    }

    void KeyChar(char c) {
        if (c == '[') {
            // Keys never hold a "[": this is a header with something before it.
            state_ = TState::HiddenHeader;
        } else if (c != '=') {
            text_.Add(c);
        } else if (!entry_ || text_.Length() > KeyLength) {
            state_ = TState::Ignore;  // keys before the first section belong to no entry
        } else if (SameIgnoringCase(text_.Text(), "signature")) {
            state_ = TState::Signature;
            signature_ = TSignature{};
            token_.Clear();
        } else if (SameIgnoringCase(text_.Text(), "ep_only")) {
            state_ = TState::EpOnly;
        } else {
            state_ = TState::Ignore;
        }
    }

    void SignatureChar(char c) {
        if (IsBlank(c))
            EndToken();
        else
            token_.Add(c);
    }

    void EndToken() {
        if (token_.Length() == 0) return;
        if (!signature_.Error) {
            const std::string_view token = token_.Text();
            if (token_.Length() != 2) {
                signature_.Error = "token " + token_.Quoted() + " has " +
                                   std::to_string(token_.Length()) +
                                   (token_.Length() == 1 ? " character" : " characters") +
                                   "; a byte takes two, each a hexadecimal digit or '?'";
            } else if (const auto high = PatternCharOf(token[0]), low = PatternCharOf(token[1]);
                       !high || !low) {
                signature_.Error = "token " + token_.Quoted() + ": '" +
                                   EscapeLatin1(token.substr(high ? 1 : 0, 1)) +
                                   "' is not a hexadecimal digit or '?'";
            } else {
                if (signature_.Pattern.size() < MaxLineLength) {
                    signature_.Pattern += *high;
                    signature_.Pattern += *low;
                }
                signature_.Length += 2;
            }
        }
        token_.Clear();
    }

    std::ostream& out_;
    const std::function<void(std::size_t, const std::string&)>& skipped_;
    std::size_t line_ = 1;
    TState state_ = TState::Start;
    std::optional<TEntry> entry_;
    TBoundedText quote_{QuoteLength};
    TBoundedText text_{MaxLineLength};  // the header, or the key
    std::optional<std::uint64_t> lastBracket_;
    TBoundedText value_{KeyLength};
    TBoundedText token_{QuoteLength};
    TSignature signature_;
};

}  // namespace

TIniImport ImportIni(
    std::istream& in, std::ostream& out,
    const std::function<void(std::size_t line, const std::string& reason)>& skipped) {
    std::vector<char> block(BlockSize);
    const auto fill = [&] {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        return static_cast<std::size_t>(in.gcount());
    };
    std::size_t count = fill();
    std::string_view bytes(block.data(), count);
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return TIniImport::Utf16Text;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);

    TIniReader reader(out, skipped);
    bool afterCr = false;
    while (!bytes.empty()) {
        for (const char c : bytes) {
            if (afterCr) {
                afterCr = false;
                if (c == '\n') continue;  // the second half of a CR LF
            }
            if (c == '\n' || c == '\r') {
                reader.EndLine();
                afterCr = c == '\r';
            } else {
                reader.Feed(c);
            }
        }
        count = fill();
        bytes = std::string_view(block.data(), count);
    }
    reader.EndLine();
    reader.Finish();
    return TIniImport::Done;
}

}  // namespace tarsik

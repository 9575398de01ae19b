// The messages for a file that is no identity are the program's interface, word for word: keep them exact.
#include "miner/identity.hpp"

#include <fmt/format.h>
#include <rapidjson/allocators.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

namespace {

void wipe(std::string& s) { sodium_memzero(s.data(), s.size()); }
template <class T, std::size_t N>
void wipe(std::array<T, N>& a) { sodium_memzero(a.data(), a.size() * sizeof(T)); }
void wipe(std::vector<std::uint8_t>& v) { sodium_memzero(v.data(), v.size()); }

constexpr std::string_view RECORD = "struct Identity";
constexpr std::size_t MAX_DEPTH = 128;
// Characters of a string value that a message may show.
constexpr std::size_t QUOTED_PREFIX = 6;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "line L column C" (both from 1, columns in bytes) of the byte at `offset`; an offset at the
// end of the text names the place just after its last byte.
std::string place(std::string_view text, std::size_t offset) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("line {} column {}", line, offset - line_start + 1);
}

// How a string from the file shows inside a message: its first few characters, quoted, with
// quotes, backslashes and control characters escaped, and "…" when there is more. Never the
// whole value: it may be the secret key.
std::string quoted(std::string_view s) {
    std::string_view shown = s.substr(0, QUOTED_PREFIX);
    // Whole UTF-8 characters only: drop continuation bytes cut from their lead byte.
    if (shown.size() < s.size())
        while (!shown.empty() && (static_cast<unsigned char>(s[shown.size()]) & 0xC0) == 0x80)
            shown.remove_suffix(1);
    std::string out = "\"";
    for (char c : shown) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    if (shown.size() < s.size()) out += "\u2026";
    out += '"';
    return out;
}

std::string describe_float(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return fmt::format("floating point `{}`", s);
}

// How a number shows in a message, from its text as the reader passes it on (checked JSON
// number syntax): an integer without fraction or exponent that fits 64 bits, else the nearest
// double. The reader's own decimal conversion is not used: it reads zeros with a large exponent
// ("0e-33") wrongly and runs past its table of powers on long runs of zeros after the point.
std::string describe_number(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t i = 0;
        std::uint64_t u = 0;
        if (text.front() == '-' ? std::from_chars(first, last, i).ec == std::errc()
                                : std::from_chars(first, last, u).ec == std::errc())
            return text.front() == '-' ? fmt::format("integer `{}`", i) : fmt::format("integer `{}`", u);
    }
    double d = 0;
    if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range)
        d = std::strtod(std::string(text).c_str(), nullptr);  // infinity or zero, with the sign
    return describe_float(d);
}

// Receives the reader's events and keeps `sk` and `pk` from the top-level object or array.
// Every refusal records its message and the offset of the byte it concerns.
class RecordHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RecordHandler> {
public:
    RecordHandler(std::string_view text, const rapidjson::MemoryStream& in) : text_(text), in_(in) {}
    RecordHandler(const RecordHandler&) = delete;
    RecordHandler& operator=(const RecordHandler&) = delete;
    ~RecordHandler() {
        if (sk_) wipe(*sk_);
    }

    bool Null() { return scalar("null"); }
    bool Bool(bool b) { return scalar(fmt::format("boolean `{}`", b)); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return scalar(describe_number({s, n})); }
    bool String(const char* s, rapidjson::SizeType n, bool) { return value(std::string_view(s, n), {}); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ != 1) return true;
        std::string_view key(s, n);
        if (key == "sk" || key == "pk") {
            bool seen = key == "sk" ? sk_.has_value() : pk_.has_value();
            if (seen) return fail(fmt::format("duplicate field `{}`", key), last_byte());
            pending_ = key == "sk" ? Field::Sk : Field::Pk;
        } else {
            pending_ = Field::Other;
        }
        return true;
    }
    bool StartObject() { return open(Shape::Object); }
    bool StartArray() { return open(Shape::Array); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool failed() const { return failure_.has_value(); }
    const std::string& message() const { return failure_->first; }
    std::size_t offset() const { return failure_->second; }

    // The record, once the whole value has been read without a refusal.
    Identity take() {
        Identity id(std::move(*sk_), std::move(*pk_));
        sk_.reset();
        return id;
    }

private:
    enum class Shape { None, Object, Array };
    enum class Field { None, Sk, Pk, Other };

    // The byte that ended the event just received.
    std::size_t last_byte() const { return in_.Tell() - 1; }

    bool fail(std::string message, std::size_t offset) {
        failure_.emplace(std::move(message), offset);
        return false;
    }

    bool scalar(const std::string& description) { return value(std::nullopt, description); }

    // A string (`text` set) or any other scalar (`description` set).
    bool value(std::optional<std::string_view> text, const std::string& description) {
        if (depth_ == 0) {
            std::string what = text ? "string " + quoted(*text) : description;
            return fail(fmt::format("invalid type: {}, expected {}", what, RECORD), last_byte());
        }
        if (depth_ > 1) return true;
        std::optional<std::string>* slot = nullptr;
        if (shape_ == Shape::Object) {
            Field field = std::exchange(pending_, Field::None);
            if (field == Field::Other) return true;
            slot = field == Field::Sk ? &sk_ : &pk_;
        } else {
            if (elements_ >= 2) return fail("trailing characters", third_element());
            slot = elements_ == 0 ? &sk_ : &pk_;
            if (++elements_ == 2) after_second_ = in_.Tell();
        }
        if (!text) return fail(fmt::format("invalid type: {}, expected a string", description), last_byte());
        slot->emplace(*text);
        return true;
    }

    bool open(Shape shape) {
        if (depth_ == 0) {
            shape_ = shape;
            depth_ = 1;
            return true;
        }
        const char* kind = shape == Shape::Object ? "map" : "sequence";
        if (depth_ == 1) {
            if (shape_ == Shape::Array) {
                if (elements_ >= 2) return fail("trailing characters", third_element());
                return fail(fmt::format("invalid type: {}, expected a string", kind), last_byte());
            }
            if (std::exchange(pending_, Field::None) != Field::Other)
                return fail(fmt::format("invalid type: {}, expected a string", kind), last_byte());
        }
        if (++depth_ > MAX_DEPTH) return fail("recursion limit exceeded", last_byte());
        return true;
    }

    bool close() {
        if (--depth_ > 0) return true;
        if (shape_ == Shape::Object) {
            if (!sk_) return fail("missing field `sk`", last_byte());
            if (!pk_) return fail("missing field `pk`", last_byte());
        } else if (elements_ < 2) {
            return fail(fmt::format("invalid length {}, expected {} with 2 elements", elements_, RECORD), last_byte());
        }
        return true;
    }

    // Where a third array element begins: past the comma that follows the second.
    std::size_t third_element() const {
        std::size_t i = after_second_;
        while (i < text_.size() && (is_json_space(text_[i]) || text_[i] == ',')) ++i;
        return i;
    }

    std::string_view text_;
    const rapidjson::MemoryStream& in_;
    std::size_t depth_ = 0;
    Shape shape_ = Shape::None;
    Field pending_ = Field::None;
    std::size_t elements_ = 0;
    std::size_t after_second_ = 0;
    std::optional<std::string> sk_, pk_;
    std::optional<std::pair<std::string, std::size_t>> failure_;
};

// The words for the reader's own syntax errors.
std::string syntax_message(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset) {
    using namespace rapidjson;
    bool at_end = offset >= text.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The nearest byte before `offset` that is not whitespace, or 0.
    auto previous = [&]() -> char {
        for (std::size_t i = offset; i > 0; --i)
            if (!is_json_space(text[i - 1])) return text[i - 1];
        return 0;
    };
    switch (code) {
        case kParseErrorDocumentEmpty:
            return at_end ? "EOF while parsing a value" : "expected value";
        case kParseErrorValueInvalid:
            if (at_end) return "EOF while parsing a value";
            if (text[offset] == ']' && previous() == ',') return "trailing comma";
            return "expected value";
        case kParseErrorObjectMissName:
            if (at_end) return "EOF while parsing an object";
            return text[offset] == '}' && previous() == ',' ? "trailing comma" : "key must be a string";
        case kParseErrorObjectMissColon:
            return at_end ? "EOF while parsing an object" : "expected `:`";
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
        case kParseErrorArrayMissCommaOrSquareBracket:
            return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
        case kParseErrorStringMissQuotationMark:
        case kParseErrorStringEscapeInvalid:
        case kParseErrorStringUnicodeEscapeInvalidHex:
            if (at_end) return "EOF while parsing a string";
            if (byte(offset) < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
            return code == kParseErrorStringMissQuotationMark ? "EOF while parsing a string" : "invalid escape";
        case kParseErrorStringUnicodeSurrogateInvalid:
            return "lone leading surrogate in hex escape";
        case kParseErrorStringInvalidEncoding:
            return "invalid unicode code point";
        case kParseErrorNumberTooBig:
            return "number out of range";
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent:
            return at_end ? "EOF while parsing a value" : "invalid number";
        case kParseErrorDocumentRootNotSingular:
            return "trailing characters";
        default:
            return "syntax error";
    }
}

Error located(std::string_view text, const std::string& message, std::size_t offset) {
    return Error(fmt::format("{} at {}", message, place(text, offset)));
}

}  // namespace

Identity::~Identity() { wipe(sk); }

Identity Identity::of(const SecretKey& key) {
    KeyBytes secret = key.to_bytes();
    Identity id(to_hex(secret), to_hex(key.public_key().to_bytes()));
    wipe(secret);
    return id;
}

std::string serialize_identity(const Identity& identity) {
    std::string text;
    text.reserve(20 + identity.sk.size() + identity.pk.size());
    text.append("{\n  \"sk\": \"").append(identity.sk).append("\",\n  \"pk\": \"").append(identity.pk).append("\"\n}");
    return text;
}

std::expected<void, std::error_code> write_new_identity(const std::filesystem::path& path, const SecretKey& key,
                                                        const platform::WriteOptions& options) {
    std::string text = serialize_identity(Identity::of(key));
    auto written = platform::create_new_file(path, as_bytes(text), options);
    wipe(text);
    return written;
}

std::expected<Identity, Error> parse_identity(std::string_view json) {
    // Editors on Windows may save UTF-8 with a byte order mark: it is skipped, and places are
    // counted from the text after it. UTF-16 is named rather than read as broken UTF-8.
    if (json.starts_with("\xef\xbb\xbf")) json.remove_prefix(3);
    if (json.starts_with("\xff\xfe") || json.starts_with("\xfe\xff"))
        return std::unexpected(located(
            json, fmt::format("invalid encoding: {}, expected UTF-8", json[0] == '\xff' ? "UTF-16LE" : "UTF-16BE"), 0));
    // The reader copies string contents (the secret key among them) to its working stack: keep
    // that stack in a local buffer so it can be wiped afterwards.
    alignas(std::max_align_t) char scratch[4096];
    std::optional<Identity> record;
    std::optional<Error> error;
    {
        rapidjson::MemoryPoolAllocator<> pool(scratch, sizeof scratch);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>> reader(&pool,
                                                                                                              256);
        rapidjson::MemoryStream in(json.data(), json.size());
        RecordHandler handler(json, in);
        constexpr unsigned flags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag |
                                   rapidjson::kParseNumbersAsStringsFlag;
        rapidjson::ParseResult result = reader.Parse<flags>(in, handler);
        if (handler.failed()) {
            error = located(json, handler.message(), handler.offset());
        } else if (result.IsError()) {
            error = located(json, syntax_message(json, result.Code(), result.Offset()), result.Offset());
        } else {
            std::size_t end = in.Tell();
            while (end < json.size() && is_json_space(json[end])) ++end;
            if (end < json.size())
                error = located(json, "trailing characters", end);
            else
                record = handler.take();
        }
    }
    sodium_memzero(scratch, sizeof scratch);
    if (error) return std::unexpected(std::move(*error));
    return std::move(*record);
}

std::expected<SecretKey, Error> identity_key(const Identity& identity) {
    auto decoded = from_hex(identity.sk);
    if (!decoded) return std::unexpected(Error(std::move(decoded).error()));
    if (decoded->size() != 32) {
        wipe(*decoded);
        return std::unexpected(Error("secret key must be 32 bytes"));
    }
    KeyBytes secret;
    std::copy(decoded->begin(), decoded->end(), secret.begin());
    wipe(*decoded);
    auto key = SecretKey::from_bytes(secret);
    wipe(secret);
    if (!key) return std::unexpected(Error(key.error().message()));
    return std::move(*key);
}

namespace {

// The key of the identity file read from `reader`. A `pk` that is not the key's own (a damaged
// `sk`, one edited by hand, or no key at all) gets a note naming the key in use.
std::expected<SecretKey, Error> load_from(platform::FileReader& reader, const std::filesystem::path& path) {
    // One byte past the cap tells a file that is too large from one that just fits.
    std::vector<std::uint8_t> content;
    if (auto read = reader.read_up_to(content, MAX_IDENTITY_FILE_SIZE + 1); !read) {
        wipe(content);
        return std::unexpected(file_error("reading", path, read.error()));
    }
    if (content.size() > MAX_IDENTITY_FILE_SIZE) {
        wipe(content);
        return std::unexpected(file_error(
            "reading", path,
            fmt::format("larger than {} bytes, too large for an identity file", MAX_IDENTITY_FILE_SIZE)));
    }
    auto identity = parse_identity({reinterpret_cast<const char*>(content.data()), content.size()});
    wipe(content);
    if (!identity) return std::unexpected(std::move(identity).error());
    auto key = identity_key(*identity);
    if (!key) return key;
    const std::string in_use = to_hex(key->public_key().to_bytes());
    auto stated = from_hex(identity->pk);
    if (!stated || stated->size() != in_use.size() / 2)
        // Not shown: it may be anything, even the secret key pasted in the wrong place.
        platform::write_stderr(fmt::format("note: {} states a public key that is not {} hexadecimal digits; its secret "
                                           "key gives {}; using {}\n",
                                           platform::display_path(path), in_use.size(), in_use, in_use));
    else if (to_hex(*stated) != in_use)
        platform::write_stderr(fmt::format("note: {} states the public key {}, but its secret key gives {}; using {}\n",
                                           platform::display_path(path), to_hex(*stated), in_use, in_use));
    return key;
}

}  // namespace

std::expected<SecretKey, Error> load_identity(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return std::unexpected(file_error("reading", path, reader.error()));
    return load_from(*reader, path);
}

std::expected<SecretKey, Error> load_identity_file(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open_regular(path);
    if (!reader && reader.error() == platform::not_regular_file())
        return std::unexpected(Error(fmt::format("{} is not a regular file", platform::display_path(path))));
    if (!reader) return std::unexpected(file_error("reading", path, reader.error()));
    return load_from(*reader, path);
}

}  // namespace vesk::miner

#include "miner/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "support/access.hpp"
#include "support/os_errors.hpp"
#include "support/process.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vesk::miner {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// A valid secret key (bytes 1..31 then 0, so below the group order) and its text forms.
KeyBytes sample_secret() {
    KeyBytes b{};
    // The last byte is the most significant one and stays 0, which keeps the value below 2^248,
    // while the group order is above 2^252.
    for (std::size_t i = 0; i < 31; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}
// This must stay above SK_UPPER: globals of one source file are initialised in the order of their
// definitions, and the lambda below copies this string.
const std::string SK = to_hex(sample_secret());
const std::string SK_UPPER = [] {
    std::string s = SK;
    // toupper is defined only for values an unsigned char can hold and for EOF, hence the
    // parameter type of the lambda.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}();
// The little-endian encoding of the group order: the smallest value that is not a scalar.
const std::string ORDER = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// The result is dereferenced unchecked, which relies on sample_secret being a valid scalar.
std::string sample_pk() { return to_hex(SecretKey::from_bytes(sample_secret())->public_key().to_bytes()); }

struct Case {
    std::string name;
    // The exact bytes of the file, which may include NUL or invalid UTF-8. Texts with a NUL are
    // built with an explicit length, because a plain literal would be cut at the first one.
    std::string text;
    std::string error;  // empty: the file loads and gives the sample key
};

// Lines and columns count from 1, and columns count bytes: five two-byte characters in quotes end
// at column 12. A value of the wrong type is placed at its last byte if it is a number, string or
// literal, but at its opening bracket if it is an array or object. Where the input ends too early
// the place is one past the last byte, so the 11 bytes of {"sk": "ab" give column 12. Errors in
// the key text itself carry no place.
std::vector<Case> cases() {
    // The pk field must be present and a string, but its content is not checked: "x" loads. A
    // repeated field is reported at its second name, before its value is looked at, so a second pk
    // holding 1 is a duplicate and not a type error. When both fields are missing, sk is the one
    // named. In the nesting case, column 133 is the five bytes before the brackets plus 128 of
    // them.
    const std::string pk = sample_pk();
    return {
        // Record shape
        {"object", "{\"sk\": \"" + SK + "\", \"pk\": \"" + pk + "\"}", ""},
        {"array of two strings", "[\"" + SK + "\", \"" + pk + "\"]", ""},
        {"pk first, extra keys of every type, upper-case hex, final line feed",
         "{\"pk\": \"" + pk + "\", \"n\": null, \"b\": true, \"i\": -12, \"f\": 1.5e3, \"s\": \"x\",\n"
         " \"a\": [1, [2], {\"sk\": 3}], \"o\": {\"pk\": 1, \"sk\": {}}, \"sk\": \"" + SK_UPPER + "\"}\n",
         ""},
        {"whitespace around", " \t\r\n{\"sk\": \"" + SK + "\", \"pk\": \"x\"}\r\n\t ", ""},
        {"pk that is no hexadecimal", "{\"sk\": \"" + SK + "\", \"pk\": \"not hex at all\"}", ""},
        {"missing pk", "{\"sk\": \"ab\"}", "missing field `pk` at line 1 column 12"},
        {"missing sk", "{\"pk\": \"ab\"}", "missing field `sk` at line 1 column 12"},
        {"empty object", "{}", "missing field `sk` at line 1 column 2"},
        {"duplicate sk", "{\"sk\": \"ab\", \"sk\": \"cd\", \"pk\": \"ef\"}", "duplicate field `sk` at line 1 column 17"},
        {"duplicate pk", "{\"pk\": \"ab\",\n\"pk\": 1}", "duplicate field `pk` at line 2 column 4"},
        {"sk an integer", "{\"sk\": 5, \"pk\": \"ab\"}", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {"sk null", "{\"pk\": \"ab\", \"sk\": null}", "invalid type: null, expected a string at line 1 column 23"},
        {"sk an array", "{\"sk\": [\"ab\"], \"pk\": \"cd\"}", "invalid type: sequence, expected a string at line 1 column 8"},
        {"pk an object", "{\"sk\": \"ab\", \"pk\": {}}", "invalid type: map, expected a string at line 1 column 20"},
        {"pk a float", "{\"sk\": \"ab\", \"pk\": -0.5}", "invalid type: floating point `-0.5`, expected a string at line 1 column 23"},
        {"a number at top level", "5", "invalid type: integer `5`, expected struct Identity at line 1 column 1"},
        // Numbers are read from their text, not by the JSON reader's decimal conversion, which
        // misreads zeros with a large exponent and crashed on long runs of zeros after the point.
        {"zero with a large exponent", "{\"sk\": 0e-33, \"pk\": \"\"}",
         "invalid type: floating point `0.0`, expected a string at line 1 column 12"},
        {"long run of zeros after the point", "[0." + std::string(600, '0') + "1, \"\"]",
         "invalid type: floating point `0.0`, expected a string at line 1 column 604"},
        {"integer beyond 64 bits", "[-9223372036854775809, \"\"]",
         "invalid type: floating point `-9.223372036854776e+18`, expected a string at line 1 column 21"},
        {"capital exponent", "{\"sk\": 1E5, \"pk\": \"\"}",
         "invalid type: floating point `100000.0`, expected a string at line 1 column 10"},
        // Beyond double range: past the JSON reader's exponent limit it is a syntax error, within
        // it the value is infinite.
        {"exponent beyond the reader's limit", "{\"sk\": 1e999, \"pk\": \"\"}", "number out of range at line 1 column 8"},
        {"number beyond double range", "[-2e308, \"\"]",
         "invalid type: floating point `-inf`, expected a string at line 1 column 7"},
        {"a string at top level", " \"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct Identity at line 1 column 7"},
        // Only the first characters of a longer string show, whole UTF-8 characters at that.
        {"a long string at top level", "\"abcdefghij\"", "invalid type: string \"abcdef…\", expected struct Identity at line 1 column 12"},
        {"a long string of two-byte characters", "\"ééééé\"", "invalid type: string \"ééé…\", expected struct Identity at line 1 column 12"},
        {"false at top level", "false", "invalid type: boolean `false`, expected struct Identity at line 1 column 5"},
        {"array of one string", "[\"ab\"]", "invalid length 1, expected struct Identity with 2 elements at line 1 column 6"},
        {"empty array", "[ ]", "invalid length 0, expected struct Identity with 2 elements at line 1 column 3"},
        {"array of three strings", "[\"ab\", \"cd\" ,\n \"ef\"]", "trailing characters at line 2 column 2"},
        {"array with a third array", "[\"ab\",\"cd\",[]]", "trailing characters at line 1 column 12"},
        {"array with a number", "[\"ab\", 7]", "invalid type: integer `7`, expected a string at line 1 column 8"},
        {"text after the object", "{\"sk\": \"ab\", \"pk\": \"cd\"} x", "trailing characters at line 1 column 26"},
        {"second object", "{\"sk\": \"ab\", \"pk\": \"cd\"}\n{}", "trailing characters at line 2 column 1"},
        {"NUL after the object", std::string("{\"sk\": \"ab\", \"pk\": \"cd\"}\0", 25),
         "trailing characters at line 1 column 25"},
        // Syntax
        {"empty file", "", "EOF while parsing a value at line 1 column 1"},
        {"only whitespace", "\n  ", "EOF while parsing a value at line 2 column 3"},
        {"cut after a member", "{\"sk\": \"ab\"", "EOF while parsing an object at line 1 column 12"},
        {"cut inside a string", "{\"sk\": \"ab", "EOF while parsing a string at line 1 column 11"},
        {"cut inside an array", "[\"ab\",", "EOF while parsing a value at line 1 column 7"},
        {"missing colon", "{\"sk\": \"ab\",\n  \"pk\" \"cd\"}", "expected `:` at line 2 column 8"},
        {"missing comma", "{\"sk\": \"ab\"\r\n \"pk\": \"cd\"}", "expected `,` or `}` at line 2 column 2"},
        {"missing comma in an array", "[\"ab\" \"cd\"]", "expected `,` or `]` at line 1 column 7"},
        {"unquoted key", "{sk: 1}", "key must be a string at line 1 column 2"},
        {"trailing comma in an object", "{\"sk\": \"ab\", }", "trailing comma at line 1 column 14"},
        {"trailing comma in an array", "[\"ab\", ]", "trailing comma at line 1 column 8"},
        {"bad literal", "{\"sk\": tru}", "expected value at line 1 column 11"},
        {"line break inside a string", "{\n  \"sk\": \"ab\n\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 12"},
        {"bad escape", "{\"sk\": \"a\\qb\"}", "invalid escape at line 1 column 10"},
        {"invalid UTF-8", "{\"sk\": \"\xff\"}", "invalid unicode code point at line 1 column 9"},
        // Byte order marks: UTF-8's is skipped and places count from after it; UTF-16 is named.
        {"UTF-8 byte order mark, CRLF lines",
         "\xef\xbb\xbf{\r\n  \"sk\": \"" + SK + "\",\r\n  \"pk\": \"" + pk + "\"\r\n}", ""},
        {"UTF-8 byte order mark, then an error", "\xef\xbb\xbf{}", "missing field `sk` at line 1 column 2"},
        {"UTF-8 byte order mark alone", "\xef\xbb\xbf", "EOF while parsing a value at line 1 column 1"},
        {"two UTF-8 byte order marks", "\xef\xbb\xbf\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"byte order mark cut short", "\xef\xbb{}", "expected value at line 1 column 1"},
        {"UTF-8 byte order mark after whitespace", " \xef\xbb\xbf{}", "expected value at line 1 column 2"},
        {"UTF-16LE", std::string("\xff\xfe{\0}\0", 6), "invalid encoding: UTF-16LE, expected UTF-8 at line 1 column 1"},
        {"UTF-16BE", std::string("\xfe\xff\0{\0}", 6), "invalid encoding: UTF-16BE, expected UTF-8 at line 1 column 1"},
        {"UTF-16LE mark alone", "\xff\xfe", "invalid encoding: UTF-16LE, expected UTF-8 at line 1 column 1"},
        {"nesting beyond the limit", "{\"x\":" + std::string(1000, '['), "recursion limit exceeded at line 1 column 133"},
        // Secret key text
        {"sk of 62 digits", "{\"sk\": \"" + SK.substr(0, 62) + "\", \"pk\": \"\"}", "secret key must be 32 bytes"},
        {"sk of 66 digits", "{\"sk\": \"" + SK + "00\", \"pk\": \"\"}", "secret key must be 32 bytes"},
        {"empty sk", "{\"sk\": \"\", \"pk\": \"\"}", "secret key must be 32 bytes"},
        {"sk of 63 digits", "{\"sk\": \"" + SK.substr(0, 63) + "\", \"pk\": \"\"}", "Odd number of digits"},
        {"sk with a g", "{\"sk\": \"" + SK.substr(0, 5) + "g" + SK.substr(6) + "\", \"pk\": \"\"}",
         "Invalid character 'g' at position 5"},
        {"sk of zeros", "{\"sk\": \"" + std::string(64, '0') + "\", \"pk\": \"\"}", "malformed secret key"},
        {"sk equal to the group order", "[\"" + ORDER + "\", \"\"]", "malformed secret key"},
    };
}

TEST(LoadIdentity, FilesGiveTheirKeyOrTheirExactMessage) {
    TempDir dir;
    const std::string pk = sample_pk();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, each replacing the content of the one before. A failed
        // ASSERT ends the whole test, so later cases then do not run; the trace tells which case
        // it was.
        auto path = dir / "id.json";
        write_text(path, c.text);
        auto key = load_identity(path);
        // The loader of batch's identity files, which opens only regular files, agrees.
        EXPECT_EQ(load_identity_file(path).has_value(), c.error.empty());
        if (c.error.empty()) {
            ASSERT_TRUE(key.has_value()) << key.error().message;
            // The public key is derived from the loaded secret key, so this holds even for the
            // cases whose pk field is "x" or no hexadecimal at all.
            EXPECT_EQ(to_hex(key->public_key().to_bytes()), pk);
        } else {
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().message, c.error);
            // An error in the content is complete in its message. Causes carry what lies beneath
            // it, such as the system error when a file cannot be read.
            EXPECT_TRUE(key.error().causes.empty());
        }
    }
}

TEST(LoadIdentity, UnreadableFilesNameThePathOverTheSystemError) {
    TempDir dir;
    auto missing = load_identity(dir / "absent.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "reading " + (dir / "absent.json").string());
    // The system's wording for a missing file depends on the platform, so a helper supplies it
    // instead of a literal.
    EXPECT_EQ(missing.error().causes, std::vector<std::string>{test::file_not_found_text()});

    auto folder = load_identity(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, "reading " + dir.path().string());
    // Here the text is a literal, so the loader has to give these very words for a directory.
    EXPECT_EQ(folder.error().causes, std::vector<std::string>{"Is a directory"});
}

// The secret key must not reach standard error whatever the file around it looks like (a file
// holding only the quoted key is what `jq .sk` gives): no message quotes 7 of its characters.
TEST(LoadIdentity, MessagesNeverQuoteTheSecretKey) {
    TempDir dir;
    const std::string sk = to_hex(new_secret_key().to_bytes());
    const std::vector<std::string> texts = {
        "\"" + sk + "\"",
        "\"" + sk + "\"\n",
        "\"" + sk,
        "[\"" + sk + "\"]",
        "[\"" + sk + "\", \"" + sk + "\", \"" + sk + "\"]",
        "{\"sk\": \"" + sk + "\"}",
        "{\"sk\": \"" + sk + "\", \"sk\": \"" + sk + "\", \"pk\": \"\"}",
        "{\"sk\": \"" + sk + "\", \"pk\": \"\"} \"" + sk + "\"",
        "{\"sk\": \"" + sk + "g\", \"pk\": \"\"}",
        "{\"sk\": \"" + sk + "0\", \"pk\": \"\"}",
        "{\"sk\": \"" + sk.substr(0, 60) + "\", \"pk\": \"" + sk + "\"}",
        "{\"" + sk + "\": 1, \"pk\": \"\"}",
        "{\"sk\": \"" + sk + "\n\"}",
    };
    for (const std::string& text : texts) {
        write_text(dir / "id.json", text);
        auto key = load_identity(dir / "id.json");
        ASSERT_FALSE(key.has_value()) << text;
        std::string shown = key.error().message;
        for (const auto& cause : key.error().causes) shown += "\n" + cause;
        for (std::size_t at = 0; at + 7 <= sk.size(); ++at)
            ASSERT_EQ(shown.find(sk.substr(at, 7)), std::string::npos) << shown;
    }
}

// An identity file is tiny: the loader reads a bounded amount whatever the path leads to.
TEST(LoadIdentity, ReadsNoMoreThanAnIdentityFileCanHold) {
    TempDir dir;
    const std::string valid = "{\"sk\": \"" + SK + "\", \"pk\": \"\"}";
    // Whitespace after the object is legal, so padding changes the size and not the meaning. The
    // record has 84 bytes, and with the limit of 65536 that makes 65452 spaces: a file of exactly
    // the limit still loads.
    write_text(dir / "padded.json", valid + std::string(MAX_IDENTITY_FILE_SIZE - valid.size(), ' '));
    EXPECT_TRUE(load_identity(dir / "padded.json").has_value());
    EXPECT_TRUE(load_identity_file(dir / "padded.json").has_value());

    // One space more puts the file a single byte over the limit. Its content is still valid JSON,
    // so the size alone makes it fail.
    write_text(dir / "large.json", valid + std::string(MAX_IDENTITY_FILE_SIZE - valid.size() + 1, ' '));
    const std::string too_large = "larger than 65536 bytes, too large for an identity file";
    // The device /dev/zero never ends, so load_identity must stop by counting the bytes it reads;
    // waiting for the end of the file would not return.
    for (const std::filesystem::path& path : {dir / "large.json", std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        auto key = load_identity(path);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().message, "reading " + path.string());
        EXPECT_EQ(key.error().causes, std::vector<std::string>{too_large});
        // Only the failure is checked here, because this loader has different reasons for the two
        // paths: the first is too large, the second is not a regular file.
        EXPECT_FALSE(load_identity_file(path).has_value());
    }
}

// batch's identity files are loaded through links, and never by opening a pipe or a device.
TEST(LoadIdentityFile, FollowsLinksAndOpensOnlyRegularFiles) {
    TempDir dir;
    write_text(dir / "id.json", "{\"sk\": \"" + SK + "\", \"pk\": \"\"}");
    EXPECT_TRUE(load_identity_file(dir / "id.json").has_value());
    auto absent = load_identity_file(dir / "absent.json");
    ASSERT_FALSE(absent.has_value());
    // A missing path gives the same message as load_identity, not the one for paths that exist but
    // are no regular file.
    EXPECT_EQ(absent.error().message, "reading " + (dir / "absent.json").string());
    EXPECT_FALSE(load_identity_file(dir.path()).has_value());
#ifndef _WIN32
    // The link's target is relative, so the system resolves it from the directory of the link and
    // not from the working directory of the test.
    std::filesystem::create_symlink("id.json", dir / "link.json");
    EXPECT_TRUE(load_identity_file(dir / "link.json").has_value());
    // A pipe whose writer would send an identity: opening it for reading would wait for that
    // writer, and reading it would take the bytes away from whoever they are for.
    const auto fifo = dir / "fifo.json";
    // The pipe has no writer yet, so a plain blocking open for reading would wait here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The call runs on its own thread so that a blocked open becomes a timeout the test can
    // report, instead of hanging the whole run.
    auto answer = std::async(std::launch::async, [&] { return load_identity_file(fifo); });
    // The 20 seconds are only an upper bound: when the pipe is refused at once, the wait ends as
    // soon as the answer is ready.
    if (answer.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        // This step must come before FAIL, which returns from the test. The destructor of a future
        // from std::async waits for its task, so a reader still blocked on the pipe would hang the
        // test there. Opening the pipe for writing releases it, and the identity sent gives it
        // something to read.
        write_text(fifo, read_text(dir / "id.json"));  // lets a waiting open go on
        FAIL() << "load_identity_file opened the pipe";
    }
    auto piped = answer.get();
    ASSERT_FALSE(piped.has_value());
    // The message names the path without the "reading" prefix, since the refusal comes from the
    // kind of file and not from a failed read.
    EXPECT_EQ(piped.error().message, fifo.string() + " is not a regular file");
#endif
}

TEST(NewSecretKey, GivesFreshValidKeys) {
    const SecretKey a = new_secret_key();
    const SecretKey b = new_secret_key();
    EXPECT_NE(a.to_bytes(), b.to_bytes());
    EXPECT_NE(a.public_key(), b.public_key());
    for (const SecretKey* key : {&a, &b}) {
        auto again = SecretKey::from_bytes(key->to_bytes());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->public_key(), key->public_key());
        EXPECT_EQ(again->to_bytes(), key->to_bytes());
    }
}

// The comparison covers each byte: two spaces of indentation, sk before pk, lower-case hex, and no
// line feed after the closing brace.
TEST(IdentityFile, LayoutIsExact) {
    KeyBytes one{};
    // The encoding is little-endian, so setting the first byte gives the scalar 1 and the hex text
    // starts with "01".
    one[0] = 1;
    auto key = SecretKey::from_bytes(one);
    ASSERT_TRUE(key.has_value());
    // The public key of the scalar 1 is the standard encoding of the generator.
    EXPECT_EQ(serialize_identity(Identity::of(*key)),
              "{\n"
              "  \"sk\": \"0100000000000000000000000000000000000000000000000000000000000000\",\n"
              "  \"pk\": \"e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76\"\n"
              "}");
}

TEST(IdentityFile, WrittenFileIsOwnerOnlyAndReadsBack) {
    TempDir dir;
    auto path = dir / "id.json";
    SecretKey key = new_secret_key();
    ASSERT_TRUE(write_new_identity(path, key).has_value());

    std::string text = read_text(path);
    ASSERT_EQ(text.size(), 154u);
    EXPECT_EQ(text.substr(0, 2), "{\n");
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"pk\": \"" + to_hex(key.public_key().to_bytes()) + "\""), std::string::npos);
    EXPECT_TRUE(test::owner_only(path));

    auto loaded = load_identity(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->public_key(), key.public_key());
    EXPECT_EQ(loaded->to_bytes(), key.to_bytes());
}

TEST(IdentityFile, WriterNeverReplacesAnything) {
    TempDir dir;
    auto path = dir / "id.json";
    write_text(path, "precious");
    auto written = write_new_identity(path, new_secret_key());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), std::errc::file_exists);
    EXPECT_EQ(read_text(path), "precious");
}

}  // namespace
}  // namespace vesk::miner

// Scenarios of replacements judged at the moment of the move, which files_test.cpp runs in each
// way a system can be made to replace files, and what the files tests share: each scenario
// returns 0, or the number of the step that went wrong.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/files.hpp"
#include "platform/files_system.hpp"
#include "support/other_writers.hpp"
#include "support/process.hpp"

namespace vesk::platform {

namespace judged {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// replace_file with `before_move` run right before each attempt to move the new file in place.
inline std::expected<void, std::error_code> replace_judged(const fs::path& target, std::string_view content,
                                                           const Judge& may_replace,
                                                           std::function<void()> before_move) {
    WriteOptions options;
    options.may_replace = may_replace;
    options.before_move = std::move(before_move);
    return replace_file(target, as_bytes(std::string(content)), options);
}

// A temporary file of `target`'s kind, as a run that was killed leaves it.
inline fs::path temp_name(const fs::path& target, const std::string& digits) {
    std::string name = ".";
    name.append(target.filename().string()).append(".tmp-").append(digits);
    return target.parent_path() / name;
}

// What FileReader::open_regular makes of dir/f when `make` has put something at dir/f.other
// that takes the name after its kind was read from it and before it is opened, as another
// process could: its error, or what it read.
inline std::expected<std::string, std::error_code> opened_once_the_name_was_taken(const fs::path& dir,
                                                                                  void (*make)(const fs::path&)) {
    write_text(dir / "f", "file");
    make(dir / "f.other");
    auto reader = detail::open_regular(dir / "f", [](const fs::path& path) {
        fs::remove(path);
        fs::rename(fs::path(path) += ".other", path);
    });
    if (!reader) return std::unexpected(reader.error());
    std::vector<std::uint8_t> content;
    if (auto read = reader->read_up_to(content, 8); !read) return std::unexpected(read.error());
    return std::string(content.begin(), content.end());
}

}  // namespace judged

// Only a file that starts with "proof" may be replaced in the tests below.
inline bool proof_only(FileReader& reader) {
    std::vector<std::uint8_t> head;
    return reader.read_up_to(head, 5).has_value() && std::string(head.begin(), head.end()) == "proof";
}

// A key saved at the path right before the new file takes its place (after every look before)
// is what gets judged, and kept; an old proof is replaced. Returns 0, or the number of the step
// that went wrong.
inline int judged_at_the_move(const std::filesystem::path& dir) {
    using namespace judged;
    const fs::path target = dir / "p.bin";
    auto key_saved = [&] {
        // As a program saving a key does: a whole new file moved into place.
        write_text(dir / "key.new", "secret key");
        fs::rename(dir / "key.new", target);
    };
    auto once = [](auto step) { return [step, done = std::make_shared<bool>(false)] { if (!*done) step(), *done = true; }; };
    write_text(target, "proof, old");
    auto over_a_key = replace_judged(target, "proof, new", proof_only, once(key_saved));
    if (over_a_key || over_a_key.error() != refused_replacement() || read_text(target) != "secret key") return 1;
    if (names_in(dir) != std::vector<std::string>{"p.bin"}) return 2;
    fs::remove(target);
    auto into_nothing = replace_judged(target, "proof, new", proof_only, once(key_saved));
    if (into_nothing || read_text(target) != "secret key" || names_in(dir) != std::vector<std::string>{"p.bin"})
        return 3;
    write_text(target, "proof, old");
    auto over_a_proof = replace_judged(target, "proof, new", proof_only, {});
    if (!over_a_proof || read_text(target) != "proof, new" || names_in(dir) != std::vector<std::string>{"p.bin"})
        return 4;
    return 0;
}

inline int left_aside_put_back_or_judged(const std::filesystem::path& dir) {
    using namespace judged;
    const fs::path target = dir / "p.bin";
    auto aside = [&](const std::string& digits) { return dir / (".p.bin.old-" + digits); };
    // Nothing at the path: the key goes back there, and is kept from the write.
    write_text(aside("0123456789ab"), "secret key");
    auto put_back = replace_file(target, as_bytes("proof, new"), proof_only);
    if (put_back || put_back.error() != refused_replacement() || read_text(target) != "secret key") return 1;
    if (names_in(dir) != std::vector<std::string>{"p.bin"}) return 2;
    // The same for a new file created there.
    fs::rename(target, aside("0123456789ab"));
    auto created = create_new_public_file(target, as_bytes("proof, new"), proof_only);
    if (created || created.error() != std::errc::file_exists || read_text(target) != "secret key") return 3;
    // Something at the path: an old proof aside goes; a key aside goes back in place of the proof
    // there, and the write refuses it, as it would have before the killed run.
    write_text(target, "proof, old");
    write_text(aside("aaaaaaaaaaaa"), "proof, older");
    write_text(aside("bbbbbbbbbbbb"), "secret key");
    std::vector<fs::path> left;
    WriteOptions options;
    options.may_replace = proof_only;
    options.left_aside = &left;
    auto over_a_key = replace_file(target, as_bytes("proof, new"), options);
    if (over_a_key || over_a_key.error() != refused_replacement() || read_text(target) != "secret key") return 4;
    if (names_in(dir) != std::vector<std::string>{"p.bin"} || !left.empty()) return 5;
    // Of two keys aside, the first by name goes back, the other stays and is told.
    fs::remove(target);
    write_text(aside("cccccccccccc"), "second key");
    write_text(aside("0000000000aa"), "first key");
    write_text(aside("dddddddddddd"), "proof, older");
    if (replace_file(target, as_bytes("proof, new"), options) || read_text(target) != "first key") return 6;
    if (names_in(dir) != std::vector<std::string>{".p.bin.old-cccccccccccc", "p.bin"}) return 7;
    if (left != std::vector<fs::path>{aside("cccccccccccc")}) return 8;
    return 0;
}

// A file that another program has open for writing is kept, however well the Judge thinks of
// it; once that program is done it is replaced.
inline int kept_while_written(const std::filesystem::path& dir) {
    using namespace judged;
    const fs::path target = dir / "p.bin";
    write_text(target, "proof, old");
    {
        auto writer = test::open_for_writing_elsewhere(target);
        if (!writer) return 6;
        auto reader = FileReader::open_regular(target);
        if (!reader || !reader->being_written()) return 1;
        auto written = replace_file(target, as_bytes("proof, new"), proof_only);
        if (written || written.error() != being_written_elsewhere()) return 2;
        if (read_text(target) != "proof, old" || names_in(dir) != std::vector<std::string>{"p.bin"}) return 3;
    }
    auto reader = FileReader::open_regular(target);
    if (!reader || reader->being_written()) return 4;
    if (!replace_file(target, as_bytes("proof, new"), proof_only) || read_text(target) != "proof, new") return 5;
    return 0;
}

// What the Judge is shown of a file taken out of its place is the file's state as it was in
// place: equal to the state seen before the write when nothing touched it, different once
// anything wrote to it.
inline int judged_in_its_state_before_the_move(const std::filesystem::path& dir) {
    using namespace judged;
    const fs::path target = dir / "p.bin";
    write_text(target, "proof, old");
    auto before = FileReader::open_regular(target).value().state();
    if (!before) return 1;
    std::optional<FileState> shown;
    auto record = [&](FileReader& reader) {
        shown = reader.state();
        return false;
    };
    if (replace_file(target, as_bytes("proof, new"), record) || !shown || !(*shown == *before)) return 2;
    // The same bytes, written again once the clock the file system stamps with has moved on.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_text(target, "proof, old");
    if (replace_file(target, as_bytes("proof, new"), record) || !shown || *shown == *before) return 3;
    return 0;
}

}  // namespace vesk::platform

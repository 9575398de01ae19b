// Scenarios of replacements judged at the moment of the move, shared by the tests of both systems:
// each returns 0, or the number of the step that went wrong.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/files.hpp"
#include "support/process.hpp"

namespace vesk::platform {

namespace judged {

namespace fs = std::filesystem;

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
    using test::read_text;
    using test::write_text;
    const fs::path target = dir / "p.bin";
    auto key_saved = [&] {
        // As a program saving a key does: a whole new file moved into place.
        write_text(dir / "key.new", "secret key");
        fs::rename(dir / "key.new", target);
    };
    auto once = [](auto step) { return [step, done = std::make_shared<bool>(false)] { if (!*done) step(), *done = true; }; };
    write_text(target, "proof, old");
    auto over_a_key = detail::replace_file(target, as_bytes("proof, new"), proof_only, once(key_saved));
    if (over_a_key || over_a_key.error() != refused_replacement() || read_text(target) != "secret key") return 1;
    if (names_in(dir) != std::vector<std::string>{"p.bin"}) return 2;
    fs::remove(target);
    auto into_nothing = detail::replace_file(target, as_bytes("proof, new"), proof_only, once(key_saved));
    if (into_nothing || read_text(target) != "secret key" || names_in(dir) != std::vector<std::string>{"p.bin"})
        return 3;
    write_text(target, "proof, old");
    auto over_a_proof = detail::replace_file(target, as_bytes("proof, new"), proof_only, {});
    if (!over_a_proof || read_text(target) != "proof, new" || names_in(dir) != std::vector<std::string>{"p.bin"})
        return 4;
    return 0;
}

inline int left_aside_put_back_or_judged(const std::filesystem::path& dir) {
    using namespace judged;
    using test::read_text;
    using test::write_text;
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
    // Something at the path: an old proof aside goes, a key aside stays.
    write_text(target, "proof, old");
    write_text(aside("aaaaaaaaaaaa"), "proof, older");
    write_text(aside("bbbbbbbbbbbb"), "secret key");
    if (!replace_file(target, as_bytes("proof, new"), proof_only) || read_text(target) != "proof, new") return 4;
    if (names_in(dir) != std::vector<std::string>{".p.bin.old-bbbbbbbbbbbb", "p.bin"}) return 5;
    return 0;
}

}  // namespace vesk::platform

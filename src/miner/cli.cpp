#include "miner/cli.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "miner/args.hpp"
#include "platform/args.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

namespace {

// ---- the definition ------------------------------------------------------------------------
// Each option's type shows in how `convert` reads it: path, text, u64 or u16.

struct OptionDef {
    std::string_view id;          // the field's identifier
    std::string_view flag;        // "--out-dir"; empty for the positional argument
    std::string_view value_name;  // "OUT_DIR"
    std::optional<std::string_view> default_value;
    std::string_view help;
};

struct CommandDef {
    std::string_view name;
    std::string_view about;
    std::string_view long_about;  // empty when the command has none
    std::vector<OptionDef> options;
};

constexpr std::string_view DEFAULT_THRESHOLD = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
constexpr std::string_view DESCRIPTION = "VESK v2 reference miner (Corvi Participation)";
constexpr std::string_view HELP_COMMAND = "help";
constexpr std::string_view HELP_COMMAND_ABOUT = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view U16_RANGE = "0..=65535";

const std::vector<CommandDef>& commands() {
    static const std::vector<CommandDef> specs = {
        {"keygen",
         "Generate a miner identity and save it to a file",
         {},
         {{"out", "--out", "OUT", "vesk-identity.json", "Where to write the identity"}}},
        {"mine",
         "Generate a Proof-of-Effort for an epoch",
         {},
         {{"identity", "--identity", "IDENTITY", "vesk-identity.json",
           "Identity file created by `keygen`"},
          {"epoch", "--epoch", "EPOCH", std::nullopt, "Epoch number to mine"},
          {"mem", "--mem", "MEM", "256MiB",
           "Dataset memory, e.g. 256MiB, 1GiB. Rounded down to a power-of-two label count. The Merkle "
           "tree roughly doubles peak memory"},
          {"challenges", "--challenges", "CHALLENGES", "16", "Number of challenge openings in the proof"},
          {"threshold", "--threshold", "THRESHOLD", DEFAULT_THRESHOLD,
           "Eligibility threshold as 64 hex chars (big-endian). The default matches the launch campaign: "
           "every valid proof is eligible. Pass 80 followed by 62 zeros for a ~50% lottery"},
          {"out", "--out", "OUT", "vesk-proof.bin", "Where to write the proof"}}},
        {"batch",
         "Mine several proofs in one go, each with a fresh identity",
         "Mine several proofs in one go, each with a fresh identity.\n"
         "\n"
         "Proofs are deterministic per identity, so N proofs need N identities. This creates them "
         "(`id-1.json`..`id-N.json`), mines each proof (`proof-1.bin`..), and writes every proof "
         "base64-encoded into one file (`proofs.b64`, blank-line separated) ready to paste into the dashboard.",
         {{"count", "--count", "COUNT", std::nullopt,
           "How many proofs to mine (1..=10 for the launch campaign)"},
          {"epoch", "--epoch", "EPOCH", std::nullopt, "Epoch number to mine"},
          {"mem", "--mem", "MEM", "256MiB", "Dataset memory per proof, e.g. 256MiB"},
          {"challenges", "--challenges", "CHALLENGES", "16", "Number of challenge openings per proof"},
          {"out_dir", "--out-dir", "OUT_DIR", ".",
           "Directory to write identities, proofs and the combined base64"}}},
        {"verify",
         "Verify a proof file",
         {},
         {{"proof", "", "PROOF", std::nullopt, "Proof file created by `mine`"},
          {"threshold", "--threshold", "THRESHOLD", DEFAULT_THRESHOLD,
           "Eligibility threshold as 64 hex chars (big-endian)"}}},
    };
    return specs;
}

const CommandDef* find_command(std::string_view name) {
    for (const auto& c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

const OptionDef* find_option(const CommandDef& command, std::string_view flag) {
    for (const auto& o : command.options)
        if (!o.flag.empty() && o.flag == flag) return &o;
    return nullptr;
}

// "--epoch <EPOCH>", or "<PROOF>" for the positional argument.
std::string display(const OptionDef& o) {
    return o.flag.empty() ? fmt::format("<{}>", o.value_name) : fmt::format("{} <{}>", o.flag, o.value_name);
}

// ---- help screens --------------------------------------------------------------------------

// Renders help screens and usage lines from the CLI11 definition: description, usage, commands,
// positional arguments and options with their value names and defaults.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::string program) : program_(std::move(program)) {}

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        const bool long_form = mode == CLI::AppFormatMode::All && !long_about(app).empty();
        std::string out;
        out += long_form ? long_about(app) : app->get_description();
        out += "\n\n";
        out += usage(app);
        out += '\n';

        std::vector<Row> rows;
        for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
            rows.push_back({sub->get_name(), sub->get_description(), {}});
        append_section(out, "Commands", rows, false);

        rows.clear();
        for (const CLI::Option* opt : app->get_options())
            if (opt->get_positional())
                rows.push_back({positional_text(opt), opt->get_description(), opt->get_default_str()});
        append_section(out, "Arguments", rows, long_form);

        rows.clear();
        for (const CLI::Option* opt : app->get_options()) {
            if (opt->get_positional() || is_generated(app, opt)) continue;
            rows.push_back({fmt::format("    --{} <{}>", opt->get_lnames().front(), opt->get_type_name()),
                            opt->get_description(), opt->get_default_str()});
        }
        std::string help_text = "Print help";
        if (!long_about(app).empty())
            help_text += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
        rows.push_back({"-h, --help", help_text, {}});
        if (app->get_version_ptr() != nullptr) rows.push_back({"-V, --version", "Print version", {}});
        append_section(out, "Options", rows, long_form);
        return out;
    }

    // "Usage: vesk-miner mine [OPTIONS] --epoch <EPOCH>"
    std::string usage(const CLI::App* app) const {
        std::string out = "Usage: " + program_;
        std::vector<std::string> path;
        for (const CLI::App* a = app; a->get_parent() != nullptr; a = a->get_parent()) path.push_back(a->get_name());
        for (auto it = path.rbegin(); it != path.rend(); ++it) out += " " + *it;

        const auto options = app->get_options();
        const bool optional_options = std::any_of(options.begin(), options.end(), [&](const CLI::Option* o) {
            return !o->get_positional() && !o->get_required() && !is_generated(app, o);
        });
        if (optional_options) out += " [OPTIONS]";
        for (const CLI::Option* o : options)
            if (!o->get_positional() && o->get_required())
                out += fmt::format(" --{} <{}>", o->get_lnames().front(), o->get_type_name());
        for (const CLI::Option* o : options)
            if (o->get_positional()) out += " " + positional_text(o);
        if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) out += " <COMMAND>";
        return out;
    }

    void set_long_about(const CLI::App* app, std::string text) { long_abouts_[app] = std::move(text); }

private:
    struct Row {
        std::string left;
        std::string help;
        std::string default_value;
    };

    static bool is_generated(const CLI::App* app, const CLI::Option* o) {
        return o == app->get_help_ptr() || o == app->get_help_all_ptr() || o == app->get_version_ptr();
    }

    static std::string positional_text(const CLI::Option* o) {
        return o->get_required() ? "<" + o->get_type_name() + ">" : "[" + o->get_type_name() + "]";
    }

    std::string long_about(const CLI::App* app) const {
        auto it = long_abouts_.find(app);
        return it == long_abouts_.end() ? std::string{} : it->second;
    }

    // One section: aligned columns on the short screen; on the long screen each entry's help
    // on the lines below it, entries separated by an empty line.
    static void append_section(std::string& out, std::string_view heading, const std::vector<Row>& rows,
                               bool long_form) {
        if (rows.empty()) return;
        out += fmt::format("\n{}:\n", heading);
        std::size_t width = 0;
        for (const Row& r : rows) width = std::max(width, r.left.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (long_form) {
                if (i > 0) out += '\n';
                out += fmt::format("  {}\n          {}\n", r.left, r.help);
                if (!r.default_value.empty()) out += fmt::format("\n          [default: {}]\n", r.default_value);
            } else {
                out += fmt::format("  {:<{}}  {}", r.left, width, r.help);
                if (!r.default_value.empty()) out += fmt::format(" [default: {}]", r.default_value);
                out += '\n';
            }
        }
    }

    std::string program_;
    std::map<const CLI::App*, std::string> long_abouts_;
};

// ---- parsing -------------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::string program)
        : program_(std::move(program)),
          app_(std::string(DESCRIPTION), program_),
          formatter_(std::make_shared<HelpFormatter>(program_)) {
        app_.formatter(formatter_);
        // -h asks for the short screen and --help for the long one; every command inherits both.
        app_.set_help_flag("-h", "Print help")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app_.set_help_all_flag("--help", "Print help")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app_.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, PROGRAM_VERSION), "Print version");
        app_.require_subcommand(1);

        for (const CommandDef& def : commands()) {
            CLI::App* sub = app_.add_subcommand(std::string(def.name), std::string(def.about));
            if (!def.long_about.empty()) formatter_->set_long_about(sub, std::string(def.long_about));
            for (const OptionDef& o : def.options) {
                const std::string name = o.flag.empty() ? std::string(o.value_name) : std::string(o.flag);
                CLI::Option* opt = sub->add_option(name, CLI::callback_t{}, std::string(o.help));
                opt->type_name(std::string(o.value_name));
                opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
                if (o.default_value) opt->default_str(std::string(*o.default_value));
                else opt->required();
            }
        }
        help_ = app_.add_subcommand(std::string(HELP_COMMAND), std::string(HELP_COMMAND_ABOUT));
        help_->add_option("COMMAND", CLI::callback_t{}, "Print help for the subcommand(s)")->type_name("COMMAND");
    }

    std::expected<Cli, CliExit> parse(const std::vector<std::string>& args) {
        if (args.empty()) return std::unexpected(CliExit{2, true, app_.help("", CLI::AppFormatMode::Normal)});
        auto normalized = normalize(args);
        if (!normalized) return std::unexpected(std::move(normalized.error()));
        try {
            app_.parse(std::vector<std::string>(normalized->rbegin(), normalized->rend()));
        } catch (const CLI::CallForHelp&) {
            return std::unexpected(CliExit{0, false, help_screen(CLI::AppFormatMode::Normal)});
        } catch (const CLI::CallForAllHelp&) {
            return std::unexpected(CliExit{0, false, help_screen(CLI::AppFormatMode::All)});
        } catch (const CLI::CallForVersion&) {
            return std::unexpected(CliExit{0, false, fmt::format("{} {}\n", PROGRAM_NAME, PROGRAM_VERSION)});
        } catch (const CLI::ParseError& e) {
            return std::unexpected(translate(e));
        }
        return convert();
    }

private:
    CliExit usage_error(const CLI::App* app, std::string_view message) const {
        return CliExit{2, true,
                       fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                                   formatter_->usage(app))};
    }

    // A help flag given before the command asks for the program's screen, after it for the command's.
    std::string help_screen(CLI::AppFormatMode mode) const {
        if (app_.get_help_ptr()->count() > 0 || app_.get_help_all_ptr()->count() > 0)
            return formatter_->make_help(&app_, "", mode);
        return app_.help("", mode);
    }

    CLI::App* selected() const {
        auto parsed = app_.get_subcommands();
        return parsed.empty() ? nullptr : parsed.front();
    }

    // CLI11 takes the next argument as an option's value whatever it looks like; here a value
    // that begins with '-' is taken for an argument of its own, a missing value is reported by
    // name, and "--opt=value" is split so that an empty value after '=' stays a value.
    std::expected<std::vector<std::string>, CliExit> normalize(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        std::size_t i = 0;
        const CommandDef* command = nullptr;
        for (; i < args.size(); ++i) {
            out.push_back(args[i]);
            // Nothing after "--" can name a command: the program itself takes no positional values.
            if (args[i] == "--") {
                if (i + 1 < args.size())
                    return std::unexpected(usage_error(&app_, fmt::format("unexpected argument '{}' found", args[i + 1])));
                return std::unexpected(usage_error(
                    &app_, fmt::format("'{}' requires a subcommand but one was not provided", program_)));
            }
            if (auto glued = glued_to_builtin(args[i], true))
                return std::unexpected(usage_error(&app_, *glued));
            if (!args[i].starts_with('-')) {
                command = find_command(args[i]);
                ++i;
                break;
            }
        }
        if (command == nullptr) {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            return out;
        }
        const CLI::App* sub = app_.get_subcommand(std::string(command->name));
        for (; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--") {
                // Values after "--" are positional only; a command without a positional takes none.
                if (i + 1 < args.size() && !has_positional(*command))
                    return std::unexpected(usage_error(sub, fmt::format("unexpected argument '{}' found", args[i + 1])));
                out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
                break;
            }
            const auto eq = a.find('=');
            const OptionDef* o = a.starts_with("--") ? find_option(*command, std::string_view(a).substr(0, eq)) : nullptr;
            if (o == nullptr) {
                if (auto glued = glued_to_builtin(a, false)) return std::unexpected(usage_error(sub, *glued));
                out.push_back(a);
                continue;
            }
            out.emplace_back(o->flag);
            if (eq != std::string::npos) {
                out.push_back(a.substr(eq + 1));
                continue;
            }
            if (i + 1 == args.size() || is_argument_like(args[i + 1])) {
                if (i + 1 < args.size() && !is_known_argument(*command, args[i + 1]))
                    return std::unexpected(usage_error(sub, fmt::format("unexpected argument '{}' found",
                                                                        argument_name(args[i + 1]))));
                return std::unexpected(usage_error(
                    sub, fmt::format("a value is required for '{}' but none was supplied", display(*o))));
            }
            out.push_back(args[++i]);
        }
        return out;
    }

    // "--help=x", "-hx" and, before the command, "--version=x" and "-Vx": a value glued to a
    // flag that takes none.
    static std::optional<std::string> glued_to_builtin(const std::string& a, bool top_level) {
        for (std::string_view flag : {"--help", "--version"}) {
            if (flag == "--version" && !top_level) continue;
            if (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '=')
                return fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                   a.substr(flag.size() + 1), flag);
        }
        if (a.size() > 2 && (a.starts_with("-h") || (top_level && a.starts_with("-V"))))
            return fmt::format("unexpected argument '{}' found", a);
        return std::nullopt;
    }

    static bool has_positional(const CommandDef& command) {
        return std::any_of(command.options.begin(), command.options.end(),
                           [](const OptionDef& o) { return o.flag.empty(); });
    }

    // "-" alone is a value (it names standard input or output by custom).
    static bool is_argument_like(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

    static bool is_known_argument(const CommandDef& command, const std::string& a) {
        if (a == "--" || a == "-h" || a == "--help") return true;
        return a.starts_with("--") && find_option(command, std::string_view(a).substr(0, a.find('='))) != nullptr;
    }

    // An unknown "--name=value" is reported by its name.
    static std::string argument_name(const std::string& a) { return a.starts_with("--") ? a.substr(0, a.find('=')) : a; }

    static std::optional<std::string> first_extra(const CLI::App* app) {
        for (const std::string& r : app->remaining())
            if (r != "--") return r;
        return std::nullopt;
    }

    CliExit translate(const CLI::ParseError& e) const {
        const CLI::App* sub = selected();
        // Arguments that fit nowhere come first, as they do when a parser stops at the first one.
        if (auto extra = first_extra(&app_)) {
            if (extra->size() > 1 && extra->front() == '-')
                return usage_error(&app_, fmt::format("unexpected argument '{}' found", argument_name(*extra)));
            return usage_error(&app_, fmt::format("unrecognized subcommand '{}'", *extra));
        }
        if (sub == nullptr)
            return usage_error(&app_, fmt::format("'{}' requires a subcommand but one was not provided", program_));
        if (auto extra = first_extra(sub))
            return usage_error(sub, fmt::format("unexpected argument '{}' found", argument_name(*extra)));
        const CommandDef* command = find_command(sub->get_name());
        if (command != nullptr && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
            for (const OptionDef& o : command->options)
                if (option(sub, o)->count() > 1)
                    return usage_error(sub, fmt::format("the argument '{}' cannot be used multiple times", display(o)));
        }
        if (command != nullptr && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            std::string missing;
            for (const OptionDef& o : command->options)
                if (!o.default_value && option(sub, o)->count() == 0) missing += "\n  " + display(o);
            if (!missing.empty())
                return usage_error(sub, "the following required arguments were not provided:" + missing);
        }
        return usage_error(sub, e.what());
    }

    static const CLI::Option* option(const CLI::App* sub, const OptionDef& o) {
        return sub->get_option(o.flag.empty() ? std::string(o.value_name) : std::string(o.flag));
    }

    // The `help` command: the screen of the named command, or of the program.
    CliExit help_for(const CLI::App* help) const {
        const CLI::Option* name = help->get_option("COMMAND");
        if (name->count() == 0) return CliExit{0, false, formatter_->make_help(&app_, "", CLI::AppFormatMode::All)};
        const std::string& command = name->results().front();
        for (const CLI::App* sub : app_.get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == command) return CliExit{0, false, sub->help("", CLI::AppFormatMode::All)};
        return usage_error(&app_, fmt::format("unrecognized subcommand '{}'", command));
    }

    std::expected<Cli, CliExit> convert() const {
        const CLI::App* sub = selected();
        if (sub == nullptr) return std::unexpected(usage_error(&app_, "a subcommand is required but one was not provided"));
        if (sub == help_) return std::unexpected(help_for(sub));
        const CommandDef* command = find_command(sub->get_name());
        if (command == nullptr)
            return std::unexpected(
                usage_error(&app_, fmt::format("the subcommand '{}' wasn't recognized", sub->get_name())));

        Values values{this, sub, command};
        if (command->name == "keygen") return values.build<Keygen>([](auto& v) { return Keygen{v.path("out")}; });
        if (command->name == "mine")
            return values.build<Mine>([](auto& v) {
                return Mine{v.path("identity"), v.u64("epoch"),     v.text("mem"),
                            v.u16("challenges"), v.text("threshold"), v.path("out")};
            });
        if (command->name == "batch")
            return values.build<Batch>([](auto& v) {
                return Batch{v.u16("count"), v.u64("epoch"), v.text("mem"), v.u16("challenges"), v.path("out_dir")};
            });
        return values.build<Verify>([](auto& v) { return Verify{v.path("proof"), v.text("threshold")}; });
    }

    // Reads the fields of one command by identifier, keeping the first error met.
    struct Values {
        const Parser* parser;
        const CLI::App* sub;
        const CommandDef* command;
        std::optional<CliExit> error{};

        template <class T, class F>
        std::expected<Cli, CliExit> build(F make) {
            T value = make(*this);
            if (error) return std::unexpected(std::move(*error));
            return Cli{std::move(value)};
        }

        std::optional<std::string> raw(std::string_view id, const OptionDef** def) {
            for (const OptionDef& o : command->options) {
                if (o.id != id) continue;
                *def = &o;
                const CLI::Option* opt = option(sub, o);
                if (opt->count() > 0) return opt->results().front();
                if (o.default_value) return std::string(*o.default_value);
                break;
            }
            fail(fmt::format("the following required argument was not provided: {}", id));
            return std::nullopt;
        }

        void fail(std::string message) {
            if (!error) error = parser->usage_error(sub, message);
        }

        std::filesystem::path path(std::string_view id) {
            const OptionDef* def = nullptr;
            auto v = raw(id, &def);
            return v ? platform::path_from_argument(*v) : std::filesystem::path{};
        }

        std::string text(std::string_view id) {
            const OptionDef* def = nullptr;
            auto v = raw(id, &def);
            if (!v) return {};
            if (!platform::is_utf8(*v)) fail("invalid UTF-8 was detected");
            return *v;
        }

        std::uint64_t u64(std::string_view id) {
            const OptionDef* def = nullptr;
            auto v = raw(id, &def);
            if (!v) return 0;
            auto n = parse_u64(*v);
            if (!n) {
                invalid(*def, *v, n.error());
                return 0;
            }
            return *n;
        }

        std::uint16_t u16(std::string_view id) {
            const OptionDef* def = nullptr;
            auto v = raw(id, &def);
            if (!v) return 0;
            auto n = parse_i64(*v);
            if (!n) {
                invalid(*def, *v, n.error());
                return 0;
            }
            if (*n < 0 || *n > 65535) {
                invalid(*def, *v, fmt::format("{} is not in {}", *n, U16_RANGE));
                return 0;
            }
            return static_cast<std::uint16_t>(*n);
        }

        void invalid(const OptionDef& def, const std::string& value, const std::string& reason) {
            fail(fmt::format("invalid value '{}' for '{}': {}", value, display(def), reason));
        }
    };

    std::string program_;
    CLI::App app_;
    std::shared_ptr<HelpFormatter> formatter_;
    CLI::App* help_ = nullptr;
};

}  // namespace

std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
    std::string program = PROGRAM_NAME;
    if (!args.empty()) {
        std::string name = platform::display_path(platform::path_from_argument(args.front()).filename());
        if (!name.empty()) program = std::move(name);
    }
    Parser parser(program);
    return parser.parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
}

Outcome run_command(const Cli& cli) {
    return std::visit(
        [](const auto& command) -> Outcome {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, Keygen>) return run_keygen(command);
            else if constexpr (std::is_same_v<T, Mine>) return run_mine(command);
            else if constexpr (std::is_same_v<T, Batch>) return run_batch(command);
            else return run_verify(command);
        },
        cli.command);
}

Outcome report_allocation_failures(const std::function<Outcome()>& handler) {
    try {
        return handler();
    } catch (const platform::AllocationFailure& e) {
        return std::unexpected(Error(fmt::format("cannot allocate {} bytes of memory for the dataset", e.bytes())));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error("out of memory"));
    }
}

}  // namespace vesk::miner

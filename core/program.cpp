/*
 * Turns the command line into one request and carries it out in the load step. The argument text
 * is read once and classified; help, version and refusals then end the program with a text built
 * here, or silently where nobody reads its output. The dialog runs modally and ends the program
 * afterwards, while the saver is started as the last step, once no check has ended the program.
 * Each call that ends the program is followed by a return, because a platform may come back from
 * it.
 */
#include "core/program.h"

#include "core/settings.h"
#include "core/version.h"

namespace tavolune {

// The range test leaves bytes outside a to z alone, so UTF-8 sequences pass unchanged and no
// locale has a say: "/s" becomes "/S".
std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The whole text must match, so "/S /C" or "/S" with a trailing space asks for nothing. The long
// options are compared as typed: "--HELP" asks for nothing too.
Request request_of(std::string_view argument_text, bool answers_on_command_line) {
    const std::string upper = upper_case(argument_text);
    if (upper == "/S") return Request::saver;
    if (upper == "/C") return Request::dialog;
    if (answers_on_command_line && argument_text == "--help") return Request::help;
    if (answers_on_command_line && argument_text == "--version") return Request::version;
    return Request::nothing;
}

std::string usage_text(std::string_view platform_help) {
    std::string text =
        "Usage: tavolune /S | /C | --help | --version\n"
        "A screen saver: a serpent ring on black, a greeting by name and the days to 2000.\n"
        "\n"
        "  /S         run the saver, until a key or the fourth mouse move or press\n"
        "  /C         open the settings dialog, where the name to greet is set\n"
        "  --help     print this help\n"
        "  --version  print the version\n"
        "/S and /C in either case; anything else ends at once with status 2.\n";
    // The platform's help must end with its own newline, since the newline added after it is meant
    // to leave a blank line before the manual's.
    if (!platform_help.empty()) {
        text += "\n";
        text += platform_help;
    }
    text += "\nThe manual: man tavolune\n";
    return text;
}

std::string version_text() {
    return std::string("tavolune ") + TAVOLUNE_VERSION_TEXT + "\n";
}

std::string unknown_arguments_line(std::string_view argument_text) {
    std::string line = "tavolune: ";
    if (argument_text.empty()) {
        line += "no argument";
    } else {
        line += "unknown argument \"";
        constexpr char k_hex[] = "0123456789abcdef";
        for (const char c : argument_text) {
            // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and count as below
            // 0x20; unsigned, it is kept as text. A newline, 0x0a, is written as \x0a from its
            // high digit 0 and low digit a.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                line += "\\x";
                line += k_hex[byte >> 4];
                line += k_hex[byte & 0xf];
            } else {
                line += c;
            }
        }
        line += '"';
    }
    line += ": /S runs the saver, /C opens its settings (tavolune --help tells more)\n";
    return line;
}

void Program::on_load() {
    const bool answers = platform_.answers_on_command_line();
    const std::string arguments = platform_.argument_text();
    const Request request = request_of(arguments, answers);
    switch (request) {
        case Request::help:
            platform_.end_program_saying(OutputStream::standard_output,
                                         usage_text(platform_.command_line_help()), 0);
            return;
        case Request::version:
            platform_.end_program_saying(OutputStream::standard_output, version_text(), 0);
            return;
        case Request::nothing:
            if (answers) {
                platform_.end_program_saying(OutputStream::standard_error,
                                             unknown_arguments_line(arguments),
                                             k_usage_exit_status);
            } else {
                platform_.end_program();
            }
            return;
        case Request::saver:
            // A saver daemon gives the saver a window it made for it; one saver runs in each.
            if (const GivenWindow given = platform_.given_window(); given.given) {
                start_in_given_window(given);
                return;
            }
            break;
        case Request::dialog:
            break;
    }
    // Only the dialog and a saver in its own windows get here; a given window has its own,
    // narrower check.
    if (platform_.previous_instance()) {
        platform_.end_program();
        return;
    }
    if (request == Request::dialog) {
        platform_.set_refresh_enabled(false);  // no refresh while the dialog is open
        platform_.show_modal(Window::settings_dialog);
        platform_.end_program();
        return;
    }
    saver_.start(platform_.read_setting(k_user_name_setting, ""));
}

void Program::start_in_given_window(const GivenWindow& given) {
    // Never the screen instead: that would cover the other program's windows behind its back.
    if (given.problem) {
        platform_.end_program_with_error(*given.problem);
        return;
    }
    if (platform_.previous_instance_in_given_window()) {
        platform_.end_program();
        return;
    }
    // Must succeed before the saver starts, so that a refusal ends the program with nothing
    // running.
    if (const auto problem = platform_.show_saver_in_given_window()) {
        platform_.end_program_with_error(*problem);
        return;
    }
    saver_.start(platform_.read_setting(k_user_name_setting, ""), saver::Placement::given_window);
}

}  // namespace tavolune

/*
 * Turns the arguments into TCliOptions and builds the usage and help texts. The kCommands table
 * feeds both: ParseCli finds the command's name in it, Fail takes the synopsis for its message,
 * and UsageText and HelpText put their texts together from its rows. Parsing runs in two stages,
 * first each argument by itself, then the checks that need all of them, such as the number of
 * operands. A new command needs a row here, a case in ParseCli's switch and one in RunCli's.
 */
#include "Options.h"

#include <charconv>

namespace {

// One row per command. The texts end in their own newlines, because HelpText joins them as they
// are; a command without options of its own has "" and not a null pointer, which could not be
// appended.
struct TCommandInfo {
    TCommand Command;
    const char* Name;
    const char* Synopsis;
    const char* Description;
    const char* Options;  // the command's own options, before the common ones
};

// The rows' order is the order of the synopses in UsageText. TCommand::None has no row, which is
// how Find tells "no command" from a real one.
const TCommandInfo kCommands[] = {
    {TCommand::Analyze, "analyze", "tamblet-cli analyze [--features] [-j N] [-r] [-q] PATH...",
     "One JSON line per picture, in input order: faces with box, orientation, age and\n"
     "gender.\n",
     "      --features     add each face's feature in base64, null when not extracted\n"},
    {TCommand::Compare, "compare", "tamblet-cli compare IMAGE1 IMAGE2",
     "Similarity of the first faces of two pictures: {\"score\", \"label\"}, score null when\n"
     "either picture has no face.\n",
     ""},
    {TCommand::Pairs, "pairs", "tamblet-cli pairs FILE",
     "For each line \"pathA<TAB>pathB\" of FILE (relative paths from FILE's folder) the line\n"
     "\"pathA<TAB>pathB<TAB>score\", score \"none\" when a picture has no face. Each picture is\n"
     "analysed once.\n",
     ""},
    {TCommand::Identify, "identify", "tamblet-cli identify --gallery DIR [-j N] [-r] [-q] PATH...",
     "Names each face of each picture after the gallery face it matches best, when that\n"
     "score is above 0.8 (as the window's identification does), and null otherwise. One\n"
     "JSON line per picture: {file, faces: [{rect, name, score}]}, score the best one.\n",
     "      --gallery DIR  one picture per person (any picture PATH takes), named by its\n"
     "                     file name without the extension; its first face is the person's\n"},
};

const char* const kPathOptions =
    "  -j, --jobs N       analyse N pictures at a time (default: one per core)\n"
    "  -r, --recursive    walk the subfolders of folder arguments too\n"
    "  -q, --quiet        no progress line on standard error\n";

const char* const kPaths =
    "\n"
    "PATH is a picture file, a folder (its picture files in byte order of their paths,\n"
    "hidden entries skipped) or \"-\" (file names from standard input, one a line).\n"
    "Pictures are read by extension: .jpg .jpeg .bmp .png .webp .heic .heif .tif .tiff\n"
    "(any case); each is turned upright as its stored orientation says.\n";

const char* const kExit =
    "\n"
    "Exit status: 0 when every picture was read and analysed; 1 when one was not (its\n"
    "line carries the error, which also goes to standard error, and the run goes on);\n"
    "2 for a usage error.\n";

// Returns null for TCommand::None; callers take that as the program as a whole.
const TCommandInfo* Find(TCommand ACommand) {
    for (const TCommandInfo& c : kCommands)
        if (c.Command == ACommand) return &c;
    return nullptr;
}

// Decides both which commands accept -j, -r and -q in ParseCli and which help texts describe them,
// so the two cannot drift apart.
bool TakesPaths(TCommand ACommand) { return ACommand == TCommand::Analyze || ACommand == TCommand::Identify; }

// Does not return, so callers go on as if their check had passed. The message stays on one line,
// for example "pairs needs one file (usage: tamblet-cli pairs FILE)".
[[noreturn]] void Fail(TCommand ACommand, const std::string& AWhat) {
    const TCommandInfo* c = Find(ACommand);
    const std::string usage = c ? c->Synopsis : "tamblet-cli COMMAND [OPTION]... ARG...";
    throw TUsageError(AWhat + " (usage: " + usage + ")");
}

// from_chars takes no leading blanks or plus sign and stops at the first character that does not
// fit, so the end pointer is compared as well: "4x" yields 4 but stops at "x" and is refused. An
// empty text and a number too big for int come back as an error code.
int ParseJobs(TCommand ACommand, const std::string& AText) {
    int jobs = 0;
    const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), jobs);
    if (r.ec != std::errc() || r.ptr != AText.data() + AText.size() || jobs < 1 || jobs > 1024)
        Fail(ACommand, "-j needs a whole number from 1 to 1024, not '" + AText + "'");
    return jobs;
}

}  // namespace

TCliOptions ParseCli(const std::vector<std::string>& AArgs) {
    TCliOptions o;
    std::size_t i = 0;
    // Before the command: only --help and --version.
    if (i < AArgs.size() && (AArgs[i] == "--help" || AArgs[i] == "-h")) {
        o.Help = true;
        return o;
    }
    if (i < AArgs.size() && AArgs[i] == "--version") {
        o.Version = true;
        return o;
    }
    if (i == AArgs.size()) Fail(TCommand::None, "no command");
    // Names must match in full; an abbreviation such as "ident" is an unknown command.
    for (const TCommandInfo& c : kCommands)
        if (AArgs[i] == c.Name) o.Command = c.Command;
    if (o.Command == TCommand::None) {
        if (AArgs[i].starts_with("-")) Fail(TCommand::None, "unknown option '" + AArgs[i] + "'");
        Fail(TCommand::None, "unknown command '" + AArgs[i] + "'");
    }
    ++i;

    const TCommand cmd = o.Command;
    bool operandsOnly = false;
    // The value of an option: "--opt=V", "-jV", or the next argument.
    auto value = [&](const std::string& AArg, const std::string& AName, std::size_t APrefix) -> std::string {
        // APrefix is the length of the option's name. "-j8" with 2 gives "8"; "--jobs=8" with 6
        // finds the "=" there and gives what follows it. "--jobs=" gives an empty text and does
        // not reach for the next argument.
        if (AArg.size() > APrefix) return AArg.substr(AArg[APrefix] == '=' ? APrefix + 1 : APrefix);
        if (i + 1 >= AArgs.size()) Fail(cmd, AName + " needs a value");
        // Moves the loop's own index, so the value is not read again as an operand. It is taken
        // even when it starts with "-": "-j -r" fails in ParseJobs because "-r" is no number.
        return AArgs[++i];
    };
    for (; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        // Once "--" was seen this holds for every argument, so a file called "--help" can be named
        // after it.
        if (operandsOnly || a == "-" || !a.starts_with("-")) {
            o.Operands.push_back(a);
            continue;
        }
        if (a == "--") {
            operandsOnly = true;
        } else if (a == "--help" || a == "-h") {
            // Help is only noted here and the loop goes on, so an unknown option after it is still
            // an error.
            o.Help = true;
        } else if (cmd == TCommand::Analyze && a == "--features") {
            o.Features = true;
        } else if (TakesPaths(cmd) && (a == "-r" || a == "--recursive")) {
            o.Recursive = true;
        } else if (TakesPaths(cmd) && (a == "-q" || a == "--quiet")) {
            o.Quiet = true;
        } else if (TakesPaths(cmd) && a.starts_with("-j") && (a.size() == 2 || a[2] != '-')) {
            // Any other character after "-j" is taken as part of the value, so "-jobs" is refused
            // as the number "obs", while "-j-5" does not get here and ends as an unknown option.
            o.Jobs = ParseJobs(cmd, value(a, "-j", 2));
        } else if (TakesPaths(cmd) && (a == "--jobs" || a.starts_with("--jobs="))) {
            o.Jobs = ParseJobs(cmd, value(a, "--jobs", 6));
        } else if (cmd == TCommand::Identify && (a == "--gallery" || a.starts_with("--gallery="))) {
            o.Gallery = value(a, "--gallery", 9);
            // Catches "--gallery=" and an empty next argument, with a clearer message than the
            // check for a missing gallery below.
            if (o.Gallery.empty()) Fail(cmd, "--gallery needs a folder");
        } else {
            Fail(cmd, "unknown option '" + a + "'");
        }
    }
    // Leaves before the checks on operands, so that "compare --help" works without two pictures.
    if (o.Help) return o;

    const std::size_t n = o.Operands.size();
    switch (cmd) {
        case TCommand::Analyze:
            if (n == 0) Fail(cmd, "analyze needs at least one picture");
            break;
        case TCommand::Identify:
            // The gallery is checked first, so a bare "identify" complains about --gallery and not
            // about the pictures.
            if (o.Gallery.empty()) Fail(cmd, "identify needs --gallery DIR");
            if (n == 0) Fail(cmd, "identify needs at least one picture");
            break;
        case TCommand::Compare:
            if (n != 2) Fail(cmd, "compare needs two pictures");
            break;
        case TCommand::Pairs:
            if (n != 1) Fail(cmd, "pairs needs one file");
            break;
        case TCommand::None:
            break;
    }
    return o;
}

std::string UsageText(TCommand ACommand) {
    if (const TCommandInfo* c = Find(ACommand)) return std::string(c->Synopsis) + "\n";
    std::string text;
    // "usage: " is seven characters wide and so is the blank prefix of the later lines, which
    // lines up the synopses.
    for (const TCommandInfo& c : kCommands) text += (text.empty() ? "usage: " : "       ") + std::string(c.Synopsis) + "\n";
    text += "       tamblet-cli --help | --version\n";
    return text;
}

// For a command the parts follow in a fixed order: synopsis, description, its own options, the
// shared ones, then the notes on paths and exit status. Without a command it is the list of
// synopses with a short summary of each command; that summary is written out here and does not
// come from kCommands, so a new command must be added to it by hand.
std::string HelpText(TCommand ACommand) {
    const TCommandInfo* c = Find(ACommand);
    if (!c) {
        return UsageText(TCommand::None) +
               "\n"
               "Face analysis of still pictures without a window; results are JSON lines on\n"
               "standard output. \"tamblet-cli COMMAND --help\" describes a command.\n"
               "\n"
               "  analyze   faces, ages and genders per picture\n"
               "  compare   similarity of the first faces of two pictures\n"
               "  pairs     similarities of the picture pairs listed in a file\n"
               "  identify  names faces after a gallery of one picture per person\n"
               "\n"
               "  -h, --help         this text\n"
               "      --version      the version\n" +
               std::string(kExit);
    }
    std::string text = "usage: " + std::string(c->Synopsis) + "\n\n" + c->Description + "\n" + c->Options;
    if (TakesPaths(ACommand)) text += kPathOptions;
    text += "  -h, --help         this text\n";
    // kPaths and kExit start with a newline of their own, which gives the blank line between
    // sections.
    if (TakesPaths(ACommand)) text += kPaths;
    text += kExit;
    return text;
}

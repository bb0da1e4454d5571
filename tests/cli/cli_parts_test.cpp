// tamblet-cli's parts without engines: the command line, the expansion of PATH operands, the
// progress text and the ordered parallel run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QTemporaryDir>

#include "cli/Inputs.h"
#include "cli/Options.h"
#include "cli/OrderedRun.h"
#include "cli/Progress.h"

namespace {

using Args = std::vector<std::string>;

// The cases below fill this by position, so the order of the five flags matters: swapping two
// would still compile and test the wrong option.
struct ParseCase {
    Args args;
    TCommand command;
    int jobs;
    bool features, recursive, quiet, help, version;
    std::string gallery;
    Args operands;
};

TEST(CliOptions, ParsesEveryCommandsOptionsAnywhereAmongOperands) {
    // A jobs value of 0 stands for no -j given. After "--" even "-j" and "--features" are
    // operands, while a lone "-" is an operand without it.
    const ParseCase cases[] = {
        {{"analyze", "a.jpg"}, TCommand::Analyze, 0, false, false, false, false, false, "", {"a.jpg"}},
        {{"analyze", "a.jpg", "--features", "-j", "3", "b.bmp"}, TCommand::Analyze, 3, true, false, false, false, false, "", {"a.jpg", "b.bmp"}},
        {{"analyze", "-j2", "-r", "-q", "dir"}, TCommand::Analyze, 2, false, true, true, false, false, "", {"dir"}},
        {{"analyze", "--jobs=4", "--recursive", "--quiet", "-"}, TCommand::Analyze, 4, false, true, true, false, false, "", {"-"}},
        {{"analyze", "--jobs", "1", "--", "-j", "--features"}, TCommand::Analyze, 1, false, false, false, false, false, "", {"-j", "--features"}},
        {{"identify", "--gallery", "g", "x.jpg"}, TCommand::Identify, 0, false, false, false, false, false, "g", {"x.jpg"}},
        {{"identify", "x.jpg", "--gallery=people", "-j", "2"}, TCommand::Identify, 2, false, false, false, false, false, "people", {"x.jpg"}},
        {{"compare", "a.jpg", "b.jpg"}, TCommand::Compare, 0, false, false, false, false, false, "", {"a.jpg", "b.jpg"}},
        {{"pairs", "list.tsv"}, TCommand::Pairs, 0, false, false, false, false, false, "", {"list.tsv"}},
        // --help wins over missing operands, before or after the command.
        {{"compare", "--help"}, TCommand::Compare, 0, false, false, false, true, false, "", {}},
        {{"identify", "-h"}, TCommand::Identify, 0, false, false, false, true, false, "", {}},
        {{"--help"}, TCommand::None, 0, false, false, false, true, false, "", {}},
        {{"--version"}, TCommand::None, 0, false, false, false, false, true, "", {}},
    };
    for (const ParseCase& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const TCliOptions o = ParseCli(c.args);
        EXPECT_EQ(o.Command, c.command);
        EXPECT_EQ(o.Jobs, c.jobs);
        EXPECT_EQ(o.Features, c.features);
        EXPECT_EQ(o.Recursive, c.recursive);
        EXPECT_EQ(o.Quiet, c.quiet);
        EXPECT_EQ(o.Help, c.help);
        EXPECT_EQ(o.Version, c.version);
        EXPECT_EQ(o.Gallery, c.gallery);
        EXPECT_EQ(o.Operands, c.operands);
    }
}

TEST(CliOptions, UsageErrorsNameTheProblemAndTheUsageOnOneLine) {
    // Each problem is the start of the message. An option that only another command knows counts
    // as unknown, "-j -3" takes "-3" as the value rather than as an option, and "--gallery"
    // without a value is told apart from "--gallery=" with an empty one.
    const std::pair<Args, std::string> cases[] = {
        {{}, "no command"},
        {{"analyse", "a.jpg"}, "unknown command 'analyse'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"analyze"}, "analyze needs at least one picture"},
        {{"analyze", "--gallery", "g", "a.jpg"}, "unknown option '--gallery'"},
        {{"compare", "-j", "2", "a.jpg", "b.jpg"}, "unknown option '-j'"},
        {{"compare", "a.jpg"}, "compare needs two pictures"},
        {{"compare", "a.jpg", "b.jpg", "c.jpg"}, "compare needs two pictures"},
        {{"pairs"}, "pairs needs one file"},
        {{"identify", "a.jpg"}, "identify needs --gallery DIR"},
        {{"identify", "--gallery", "g"}, "identify needs at least one picture"},
        {{"identify", "a.jpg", "--gallery"}, "--gallery needs a value"},
        {{"identify", "--gallery=", "a.jpg"}, "--gallery needs a folder"},
        {{"analyze", "a.jpg", "-j"}, "-j needs a value"},
        {{"analyze", "-j", "0", "a.jpg"}, "-j needs a whole number from 1 to 1024, not '0'"},
        {{"analyze", "-jx", "a.jpg"}, "-j needs a whole number from 1 to 1024, not 'x'"},
        {{"analyze", "--jobs=2.5", "a.jpg"}, "-j needs a whole number from 1 to 1024, not '2.5'"},
        {{"analyze", "-j", "-3", "a.jpg"}, "-j needs a whole number from 1 to 1024, not '-3'"},
        {{"analyze", "-x", "a.jpg"}, "unknown option '-x'"},
    };
    for (const auto& [args, problem] : cases) {
        try {
            ParseCli(args);
            ADD_FAILURE() << "accepted: " << problem;
        } catch (const TUsageError& e) {
            const std::string what = e.what();
            // The problem must come first with the usage in brackets directly after it, all
            // without a line break, so the message can be printed as a single line.
            EXPECT_TRUE(what.starts_with(problem + " (usage: tamblet-cli ")) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(CliOptions, HelpTextsDescribeEachCommandsOptions) {
    const std::pair<TCommand, std::vector<std::string>> cases[] = {
        {TCommand::None, {"analyze", "compare", "pairs", "identify", "--version", "Exit status"}},
        {TCommand::Analyze, {"--features", "--jobs", "--recursive", "--quiet", "standard input", "Exit status"}},
        {TCommand::Identify, {"--gallery", "--jobs", "0.8", "Exit status"}},
        {TCommand::Compare, {"IMAGE1 IMAGE2", "Exit status"}},
        {TCommand::Pairs, {"<TAB>", "Exit status"}},
    };
    for (const auto& [command, words] : cases) {
        const std::string text = HelpText(command);
        EXPECT_TRUE(text.starts_with("usage: tamblet-cli")) << text;
        for (const std::string& w : words) EXPECT_NE(text.find(w), std::string::npos) << w << " in\n" << text;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 90u) << line;
    }
    // The help must agree with the parser, which refuses -j for compare.
    EXPECT_EQ(HelpText(TCommand::Compare).find("--jobs"), std::string::npos);
}

class CliInputs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        // The tree mixes upper-case extensions, types without a reader, hidden names and nested
        // folders. The folder a0 sorts directly after a.JPEG, where byte order and a
        // files-before-folders order would differ.
        for (const char* f : {"b.jpg", "a.JPEG", "c.bmp", "notes.txt", "d.gif", "p.png", "w.webp", "h.HEIC", "s.tif",
                              ".hidden.jpg", "sub/e.jpg", "sub/deeper/f.bmp", "sub/deeper/t.tiff", ".cache/g.jpg",
                              "a0/h.jpg", "a0/i.heif"})
            Touch(f);
        std::filesystem::create_directory(root_ + "/empty.jpg");  // a folder with a picture's name
        // Following this link would list the files of sub a second time under link/.
        std::filesystem::create_directory_symlink(root_ + "/sub", root_ + "/link");
    }
    // The content is a single "x", so the expansion can only go by the name; reading the file as a
    // picture would fail. The temporary stream closes the file at the end of the statement.
    void Touch(const std::string& name) {
        const std::filesystem::path p = root_ + "/" + name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    QTemporaryDir dir_;
    std::string root_;
};

TEST_F(CliInputs, FoldersGivePicturesInByteOrderOfTheirPaths) {
    std::istringstream noInput;
    // The second call passes the root with a trailing slash and still expects single slashes in
    // the results. The third keeps operand order: sorting is done within a folder and not across
    // operands.
    const std::string r = root_ + "/";
    // Every extension with a reader, whatever its case; not .txt or .gif.
    EXPECT_EQ(ExpandInputs({root_}, false, noInput),
              (Args{r + "a.JPEG", r + "b.jpg", r + "c.bmp", r + "h.HEIC", r + "p.png", r + "s.tif", r + "w.webp"}));
    // Subfolders too, but not hidden ones nor folder links; "a.JPEG" < "a0/h.jpg" byte-wise.
    EXPECT_EQ(ExpandInputs({root_ + "/"}, true, noInput),
              (Args{r + "a.JPEG", r + "a0/h.jpg", r + "a0/i.heif", r + "b.jpg", r + "c.bmp", r + "h.HEIC", r + "p.png",
                    r + "s.tif", r + "sub/deeper/f.bmp", r + "sub/deeper/t.tiff", r + "sub/e.jpg", r + "w.webp"}));
    // Files and missing names are kept as given, in operand order.
    EXPECT_EQ(ExpandInputs({"x.jpg", root_ + "/sub", "missing.png"}, false, noInput),
              (Args{"x.jpg", r + "sub/e.jpg", "missing.png"}));
}

TEST_F(CliInputs, DashReadsOneNamePerLineFromStandardInput) {
    // One input covers a CRLF ending, an empty line, a name with a space and a folder. The names
    // take the place of the dash, between first.jpg and last.jpg.
    std::istringstream in("one.jpg\r\n\ntwo words.bmp\n" + root_ + "/sub\n");
    EXPECT_EQ(ExpandInputs({"first.jpg", "-", "last.jpg"}, false, in),
              (Args{"first.jpg", "one.jpg", "two words.bmp", root_ + "/sub/e.jpg", "last.jpg"}));
}

TEST(CliProgress, TextGivesDoneRateAndTimeLeft) {
    // Worked through: 12 files in 4 s are 3.0 files/s, and the other 1988 need 662.7 s, shown as
    // 11:03. In the last case 10000 s are left, shown as 2:46:40. With no file done there is no
    // rate to divide by, so just the count is given.
    const std::tuple<std::size_t, std::size_t, double, std::string> cases[] = {
        {0, 2000, 0.0, "0/2000 files"},
        {0, 10, 5.0, "0/10 files"},
        {12, 2000, 4.0, "12/2000 files, 3.0 files/s, 11:03 left"},
        {100, 100, 50.0, "100/100 files, 2.0 files/s, 0:00 left"},
        {1, 10001, 1.0, "1/10001 files, 1.0 files/s, 2:46:40 left"},
    };
    for (const auto& [done, total, seconds, text] : cases) EXPECT_EQ(ProgressText(done, total, seconds), text);
}

TEST(CliProgress, WritesNothingWhenNotShownButMessages) {
    std::ostringstream err;
    {
        // The inner block ends the object's life before the text is read, so whatever its
        // destructor writes is checked too.
        TProgressLine progress(err, false, 3);
        progress.SetDone(1);
        progress.Message("tamblet-cli: x.jpg: file not found");
        progress.SetDone(3);
    }
    EXPECT_EQ(err.str(), "tamblet-cli: x.jpg: file not found\n");

    std::ostringstream shown;
    {
        TProgressLine progress(shown, true, 2);
        progress.SetDone(2);
    }
    const std::string s = shown.str();
    EXPECT_NE(s.find("2/2 files"), std::string::npos) << s;
    // Carriage return and the terminal's erase-to-end-of-line code leave the cursor on an empty
    // line for whatever is printed next.
    EXPECT_TRUE(s.ends_with("\r\033[K")) << "the line is cleared at the end";
}

TEST(CliOrderedRun, ResultsArriveInIndexOrderWhateverTheWorkersTimes) {
    for (int jobs : {1, 2, 5}) {
        // Counts calls of the factory below, which RunInOrder must make once per worker; the
        // function it returns then does the work for each index.
        std::atomic<int> workers{0};
        std::atomic<int> maxAhead{0};
        std::atomic<std::size_t> emitted{0};
        std::vector<std::size_t> order;
        RunInOrder(
            40, jobs,
            [&] {
                ++workers;
                // The delay jumps about with the index: 6 waits 2400 microseconds and 7 only 200,
                // so with several workers 7 can be ready before 6 and has to be held back.
                return [&](std::size_t i) {
                    // Later indices finish first now and then.
                    std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 13 * 200));
                    // How far this index is ahead of the output: index 9 running while 3 results
                    // are out counts as 6. The counters are atomic because several workers may run
                    // this at the same time.
                    maxAhead = std::max<int>(maxAhead, static_cast<int>(i) - static_cast<int>(emitted.load()));
                    return i * i;
                };
            },
            [&](std::size_t i, std::size_t r) {
                EXPECT_EQ(r, i * i);
                // The vector has no lock, so this depends on RunInOrder making one such call at a
                // time.
                order.push_back(i);
                emitted = i + 1;
            });
        std::vector<std::size_t> expected(40);
        for (std::size_t i = 0; i < 40; ++i) expected[i] = i;
        EXPECT_EQ(order, expected) << jobs << " jobs";
        EXPECT_EQ(workers, jobs) << "one worker per job";
        // With 5 jobs the limit is 20 of the 40 indices, so workers that raced through all the
        // work while the output lagged would fail here.
        EXPECT_LE(maxAhead, 4 * jobs) << "workers stay a bounded window ahead of the output";
    }
}

TEST(CliOrderedRun, AWorkersExceptionStopsTheRunAndReachesTheCaller) {
    for (int jobs : {1, 3}) {
        std::size_t emitted = 0;
        EXPECT_THROW(RunInOrder(
                         1000, jobs,
                         [] {
                             return [](std::size_t i) {
                                 if (i == 10) throw std::runtime_error("picture 10");
                                 return i;
                             };
                         },
                         [&](std::size_t, std::size_t) { ++emitted; }),
                     std::runtime_error);
        if (jobs == 1) {
            EXPECT_EQ(emitted, 10u) << "results before the failure are delivered";
        } else {
            // With several workers the failure may be noticed while earlier results are still
            // waiting, so fewer than 10 are allowed. More are not, since index 10 has no result
            // and later ones must not overtake it.
            EXPECT_LE(emitted, 10u);
        }
    }
    // The other direction: here the output callback throws, and that has to end the run and reach
    // the caller with its own type.
    EXPECT_THROW(RunInOrder(
                     50, 2, [] { return [](std::size_t i) { return i; }; },
                     [](std::size_t i, std::size_t) {
                         if (i == 3) throw std::logic_error("output failed");
                     }),
                 std::logic_error);
}

}  // namespace

#pragma once
// The three commands of tamblet-cli. Each writes its lines to AOut and returns the exit
// status: 0 when every picture was read and analysed, 1 when any was not (its line is
// {file, error} and the run goes on), 2 for a usage error.
//
// analyze [--features] IMAGE...  one JSON object per picture (PictureAnalysis.h).
// compare IMAGE1 IMAGE2           {score, label}: the first features of the two pictures
//                                 matched as the window does (label "相似度：…%"), or
//                                 {score: null} when either picture has none.
// pairs FILE                      per line "pathA<TAB>pathB[<TAB>…]" of FILE (relative paths
//                                 from FILE's folder) the line "pathA<TAB>pathB<TAB>score",
//                                 score "none" when a picture has no feature; each distinct
//                                 picture is analysed once. A summary goes to AErr.
#include <iosfwd>
#include <string>
#include <vector>

class TFaceSDK;

int RunAnalyze(TFaceSDK& ASdk, const std::vector<std::string>& AFiles, bool AWithFeatures, std::ostream& AOut);
int RunCompare(TFaceSDK& ASdk, const std::string& AFile1, const std::string& AFile2, std::ostream& AOut);
int RunPairs(TFaceSDK& ASdk, const std::string& APairsFile, std::ostream& AOut, std::ostream& AErr);

// Parses the arguments (without the program name) and runs the command on an engine set
// of the real libraries.
int RunCli(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

/*
 * Turns the operands into one flat list of files. ExpandInputs goes through operands and standard
 * input in the order given, AddPath tells folders from files, and PicturesInFolder walks and sorts
 * one folder. Sorting stays within a folder's own results, and a file named twice is listed twice.
 */
#include "Inputs.h"

#include <algorithm>
#include <filesystem>
#include <istream>

#include <QString>

#include "sdk/FaceSDK_Format.h"

namespace fs = std::filesystem;

namespace {

bool IsPicture(const fs::path& APath) {
    return PictureReaderFor(QString::fromStdString(APath.filename().string())) != TPictureReader::None;
}

// The length test keeps "." itself from counting as hidden.
bool IsHidden(const fs::path& APath) {
    const std::string name = APath.filename().string();
    return name.size() > 1 && name[0] == '.';
}

}  // namespace

std::vector<std::string> PicturesInFolder(const std::string& AFolder, bool ARecursive) {
    // The names as the user gave the folder, so that output lines carry familiar paths.
    std::string prefix = AFolder;
    // "pics" and "pics/" both give "pics/a.jpg".
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::string> found;
    const fs::path root(AFolder);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied), end;
    for (; it != end; ++it) {
        const fs::directory_entry& e = *it;
        std::error_code ec;
        const bool folder = e.is_directory(ec);
        if (folder) {
            // Without this call the next ++it would descend into the folder. It is made for hidden
            // folders even in a recursive walk, so nothing below them is seen.
            if (!ARecursive || IsHidden(e.path())) it.disable_recursion_pending();
            continue;
        }
        if (IsHidden(e.path()) || !e.is_regular_file(ec) || !IsPicture(e.path())) continue;
        // The part below the root is joined to the user's own spelling: "sub/b.jpg" under "pics"
        // becomes "pics/sub/b.jpg".
        found.push_back(prefix + e.path().lexically_relative(root).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

void AddPath(const std::string& APath, bool ARecursive, std::vector<std::string>& AFiles) {
    std::error_code ec;
    if (fs::is_directory(APath, ec)) {
        const std::vector<std::string> inFolder = PicturesInFolder(APath, ARecursive);
        AFiles.insert(AFiles.end(), inFolder.begin(), inFolder.end());
    } else {
        // Neither existence nor extension is checked for a path that is not a folder.
        AFiles.push_back(APath);
    }
}

}  // namespace

std::vector<std::string> ExpandInputs(const std::vector<std::string>& AOperands, bool ARecursive, std::istream& AStdin) {
    std::vector<std::string> files;
    for (const std::string& op : AOperands) {
        if (op != "-") {
            AddPath(op, ARecursive, files);
            continue;
        }
        std::string line;
        while (std::getline(AStdin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) AddPath(line, ARecursive, files);
        }
    }
    return files;
}

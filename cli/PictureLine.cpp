/*
 * Delivers one finished picture, counting it as done only after its line is flushed, so the count
 * does not run ahead of the output.
 */
#include "PictureLine.h"

#include <ostream>

#include "CommandRun.h"

bool DeliverPictureLine(std::ostream& AOut, TProgressLine& AProgress, const std::string& AFile, std::size_t AIndex,
                        const TPictureLine& ALine) {
    if (!ALine.Error.empty()) AProgress.Message(ErrorLine(AFile, ALine.Error));
    AOut << ALine.Line << std::flush;
    AProgress.SetDone(AIndex + 1);
    return ALine.Error.empty();
}

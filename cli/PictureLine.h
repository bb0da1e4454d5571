#pragma once
// What a per-picture command prints for one picture, in input order: the picture's error (if
// any) as a line above the progress line, then its JSON line on the output, flushed so that a
// reader of the output sees each picture as soon as it is done.
#include <cstddef>
#include <iosfwd>
#include <string>

#include "Progress.h"

struct TPictureLine {
    std::string Line;   // the JSON line, newline included
    std::string Error;  // empty when the picture was read and analysed
};

// Prints ALine for AFile, the AIndex-th picture, and moves the progress past it. Returns false
// when the picture failed (its error was printed).
bool DeliverPictureLine(std::ostream& AOut, TProgressLine& AProgress, const std::string& AFile, std::size_t AIndex,
                        const TPictureLine& ALine);

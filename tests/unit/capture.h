// Captures what is written to a descriptor (2 by default) while in scope.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

class Capture {
public:
    explicit Capture(int fd = 2) : fd_(fd) {
        fflush(nullptr);
        file_ = tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~Capture() { restore(); if (file_) fclose(file_); }
    std::string text() {
        restore();
        std::string out;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
};

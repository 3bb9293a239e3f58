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

#include <functional>

#include "core/fatal.h"

// Runs body as a nested applet called name (so a fatal error inside it
// returns here) and gives back what it printed on standard error.
inline std::string nested_messages(const char* name, std::function<void()> body) {
    static std::function<void()> current;
    current = std::move(body);
    std::string applet(name);
    char* argv[] = {applet.data(), nullptr};
    Capture cap;
    run_main_in_process([](int, char**) { current(); return 0; }, argv);
    return cap.text();
}

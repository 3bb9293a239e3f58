// Input sources of the shell (input.cpp): strings, files, the terminal
// through the line editor, and alias texts.
#pragma once

constexpr int END_OF_INPUT = 256;
int input_getc();
void input_ungetc();
// verbose false: text the shell made itself (prompts, PS4, `...` bodies),
// never shown by option -v.
void push_string_input(const char* text, bool verbose = true);
int push_file_input(const char* path, int flags);  // flags: 1 push, 2 return -1 on failure
void push_fd_input(int fd);
void pop_input();
int input_depth();
int input_line();
void set_input_line(int n);
bool input_from_file();
int input_fd();
void move_input_fd(int from, int to);
void discard_input();
void push_alias_text(const char* text, struct Alias* alias);
extern bool alias_blank_popped;  // an alias value ending in a blank was read to its end
extern int prompt_kind;  // 1 PS1, 2 PS2 before the next read; 0 none
extern bool interrupt_echoed;  // the line editor already wrote "^C\n"

// True when an input source reads descriptor fd as its own.
bool input_uses_fd(int fd);
// True when nothing but blanks is left in the current string source (so the
// last command of a -c string may replace the shell).
bool input_rest_blank();

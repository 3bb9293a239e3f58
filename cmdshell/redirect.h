// Redirections and the descriptors they save (redirect.cpp).
#pragma once

#include "cmdshell/tree.h"

void apply_redirections(ShellNode* list, bool save);
int apply_redirections_safe(ShellNode* list);
void open_redir_frame();
void undo_redirections(bool drop);
int move_fd_high(int fd);
void close_on_undo(int fd);
// Where descriptor fd of the shell was before the innermost redirections
// (its saved copy; -1 when it was closed).
int fd_before_redirections(int fd);

// Puts back every descriptor still redirected (before the shell exits).
void undo_all_redirections();

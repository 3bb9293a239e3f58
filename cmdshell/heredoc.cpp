// Here-documents: the bodies of the documents announced on a line are read
// at its newline, each up to the line that equals its delimiter.
#include "cmdshell/lexer.h"

void read_pending_heredocs() {
    PendingHeredoc* h = lex.heredocs;
    lex.heredocs = nullptr;
    for (; h; h = h->next) {
        std::string body;
        for (;;) {
            std::string line;
            int c;
            while ((c = input_getc()) != '\n' && c != END_OF_INPUT) line += static_cast<char>(c);
            size_t skip = 0;
            if (h->strip_tabs)
                while (skip < line.size() && line[skip] == '\t') skip++;
            std::string_view text = std::string_view(line).substr(skip);
            if (text == h->delim) break;
            body += text;
            if (c == END_OF_INPUT) break;
            body += '\n';
        }
        bool expand = h->redir->kind == NK_HEREDOC_EXPAND;
        push_string_input(body.c_str(), false);
        ScopeExit pop{[] { pop_input(); }};
        h->redir->target = read_heredoc_word(expand);
    }
}

// The awk parser: an operator-precedence expression parser over nodes that
// point to their parent while parsing, the statement grammar that chains
// nodes into sequences with jumps, and the program grammar.
#include "text/awk/lexer.h"

namespace {

// What the grammar functions share: append_node adds to seq, and the targets are null outside a
// loop, which is how a stray break or continue is noticed.
struct ParseState {
    AwkSequence* seq;
    AwkNode* break_target;
    AwkNode* continue_target;
    bool in_function;
};
ParseState ps;

// The node comes zeroed, so its links and operands start out null.
AwkNode* new_node(uint32_t code) {
    AwkNode* n = static_cast<AwkNode*>(zalloc_or_fail(sizeof(AwkNode)));
    n->code = code;
    n->line = awk.parse_line;
    return n;
}

// Fills the sequence's terminator with code and appends a fresh one; a
// source-name change first appends a set_source node.
AwkNode* append_node(uint32_t code) {
    AwkSequence* s = ps.seq;
    // A sequence in use ends in a C_END_OF_SEQUENCE node. That node is later overwritten in place,
    // so a pointer to seq->last taken now will be the next statement appended, or the end if none
    // follows. The forward jumps below depend on this.
    if (!s->first) s->first = s->last = new_node(OC(C_END_OF_SEQUENCE));
    if (s->source != awk.parse_source) {
        // Recorded before the nested call, which would otherwise see the same difference and
        // recurse without end.
        s->source = awk.parse_source;
        AwkNode* src = append_node(OC(C_SET_SOURCE));
        src->info.source = awk.parse_source;
    }
    AwkNode* n = s->last;
    n->code = code;
    n->line = awk.parse_line;
    s->last = n->next = new_node(OC(C_END_OF_SEQUENCE));
    return n;
}

AwkRegex* compile_literal(const std::string& text) { return regex_compile(text.c_str(), false); }

AwkValue* new_constant() {
    AwkValue* v = static_cast<AwkValue*>(zalloc_or_fail(sizeof(AwkValue)));
    return v;
}

// The record is made at the first mention, whether call or definition, so a call may come before
// the function's definition and still point to the same record.
AwkFunction* function_record(const std::string& name) {
    AwkItem* it = table_find(awk.functions, name.data(), name.size());
    if (!it->value.link) {
        AwkFunction* f = static_cast<AwkFunction*>(zalloc_or_fail(sizeof(AwkFunction)));
        f->name = it->name();
        it->value.link = f;
    }
    return static_cast<AwkFunction*>(it->value.link);
}

AwkNode* parse_expression(uint32_t term);

// Builds the node of a variable or array name: a parameter of the function
// being parsed, else a global.
void name_node(AwkNode* cn, const std::string& name, bool array) {
    AwkItem* p = ps.in_function ? table_lookup(awk.params, name.data(), name.size()) : nullptr;
    if (p) {
        cn->code = OC(C_PARAM);
        // parse_function stored the parameter's position as the number of its table entry.
        cn->info.param = static_cast<int>(p->value.num);
    } else {
        cn->code = OC(C_VARIABLE);
        cn->info.var = global_var(name.c_str());
    }
    if (array) {
        cn->code |= F_RIGHT_STR;
        // The T_ARRAY token already covers the "[", so the subscript starts here; x[] yields null
        // and is refused.
        cn->right = parse_expression(T_CLOSE_BRACKET);
        if (!cn->right) parse_fail("Empty sequence");
    }
}

// Where a plain getline stands while its operands are read: a "<" reads
// from a file only right after the keyword or after its target variable
// (a name, an element, or $ with its operand); any other token ends that
// chance, so a later "<" is a comparison (getline && 2 < 3).
enum GetlineWait { GL_NONE, GL_KEYWORD, GL_FIELD, GL_TARGET, GL_FILE };

// These codes are compared whole with tok->op, so level, flags and low bits must all equal what
// the tokenizer delivers.
constexpr uint32_t LESS_THAN = OC(C_COMPARE) | PREC(39) | F_EVAL_LEFT | F_EVAL_RIGHT | 2;
constexpr uint32_t FIELD_OP = OC(C_FIELD) | PREC(5) | F_EVAL_RIGHT;
constexpr uint32_t PRE_INCREMENT = OC(C_UNARY) | PREC(9) | F_EVAL_RIGHT | 'P';
constexpr uint32_t PRE_DECREMENT = OC(C_UNARY) | PREC(9) | F_EVAL_RIGHT | 'M';

// Advances the state by one token. For getline $1 < "f" the states run GL_KEYWORD, GL_FIELD at $,
// GL_TARGET at 1 and GL_FILE at "<". In getline && 2 < 3 the && gives GL_NONE.
GetlineWait getline_wait_after(GetlineWait w, uint32_t tc, uint32_t op) {
    if (w == GL_KEYWORD || w == GL_TARGET)
        if (op == LESS_THAN) return GL_FILE;
    if (w == GL_KEYWORD || w == GL_FIELD) {
        if (tc & T_LVALUE) return GL_TARGET;
        if ((tc & T_PREFIX1) && op == FIELD_OP) return GL_FIELD;
    }
    if (w == GL_FIELD) {
        // $1, $(i + 1), $++i
        if (tc & (T_NUMBER | T_OPEN_PAREN)) return GL_TARGET;
        if ((tc & T_PREFIX1) && (op == PRE_INCREMENT || op == PRE_DECREMENT)) return GL_FIELD;
    }
    return GL_NONE;
}

// Parses up to a token in term and returns the tree, or null if term comes at once. The ending
// token stays in tok for the caller to inspect. While parsing, next points to the parent and cn is
// the node added last; a smaller PREC number binds tighter, and the root at 127 catches
// everything.
AwkNode* parse_expression(uint32_t term) {
    if (stack_exhausted()) nesting_fail("expression", true);
    AwkNode root{};
    root.code = PREC(127);
    AwkNode* cn = &root;
    AwkNode* pending_getline = nullptr;
    GetlineWait wait = GL_NONE;
    uint32_t xtc = T_OPERAND | T_PREFIX | T_REGEX | term;
    uint32_t tc;
    while (!((tc = lex_token(xtc)) & term)) {
        // Tokens inside parentheses or a subscript are read by a nested call with its own wait, so
        // $(i + 1) counts here as just its opening parenthesis.
        if (pending_getline) {
            wait = getline_wait_after(wait, tc, tok->op);
            if (wait == GL_NONE) pending_getline = nullptr;
        }
        if (wait == GL_FILE) {
            // getline [var] < file: the file expression is its left operand.
            cn = pending_getline->left =
                new_node(OC(C_CONCAT) | PREC(37) | F_EVAL_LEFT | F_LEFT_STR | F_EVAL_RIGHT | F_RIGHT_STR);
            cn->next = pending_getline;
            xtc = T_OPERAND | T_PREFIX;
            pending_getline = nullptr;
            wait = GL_NONE;
        } else if (tc & (T_BINOPS | T_POSTFIX)) {
            uint32_t info = tok->op;
            AwkNode* vn = cn;
            // Climbs from the last operand past each parent that binds tighter. At equal level an
            // odd number also climbs and so groups to the left: in a < b < c the second "<" has 39
            // > 38 and takes a < b as its left operand. An even number stops there and groups to
            // the right.
            while (op_prec(info) > (op_prec(vn->next->code) & ~1u) ||
                   (info == vn->code && op_class(info) == C_COLON)) {
                vn = vn->next;
                // Only the root has no parent. This must come before the loop condition reads
                // vn->next->code again.
                if (!vn->next) parse_fail("Unexpected token");
            }
            // The "?" finds its place at its own level but is stored six levels looser, and later
            // operators are held against that raised level when they try to climb out of it.
            if (op_class(info) == C_TERNARY) info += PREC(6);
            AwkNode* parent = vn->next;
            // The new operator takes the place of vn under its parent, and vn becomes its operand:
            // the left one for a binary operator, the right one for a postfix operator.
            cn = parent->right = new_node(info);
            cn->next = parent;
            if (tc & T_BINOPS) {
                cn->left = vn;
                xtc = T_OPERAND | T_PREFIX | T_REGEX;
                if (op_class(info) == C_CMD_GETLINE) {
                    lex_token(T_GETLINE);
                    // With its level cleared to 0 the node binds tightest, so an operator after
                    // "cmd" | getline x climbs past it and takes the whole getline as its left
                    // operand.
                    cn->code &= ~PREC(127);
                    // The target variable is optional, so an operator or the end may follow
                    // directly.
                    xtc = T_OPERAND | T_PREFIX | T_BINOPS | term;
                }
            } else {
                cn->right = vn;
                xtc = T_POSTFIX | T_BINOPS | T_OPERAND | term;
            }
            vn->next = cn;
        } else {
            AwkNode* vn = cn;
            // Prefix operators and operands need no comparison of levels: they go straight down as
            // the right child of the last node.
            cn = vn->right = new_node(tok->op);
            cn->next = vn;
            xtc = T_OPERAND | T_PREFIX | T_REGEX;
            if (tok->op == PRE_INCREMENT || tok->op == PRE_DECREMENT)
                xtc = T_LVALUE | T_PREFIX1;
            if (tc & (T_OPERAND | T_REGEX)) {
                xtc = T_PREFIX | T_POSTFIX | T_BINOPS | T_OPERAND | term;
                switch (tc) {
                case T_VARIABLE:
                case T_ARRAY: {
                    std::string name = tok->text;
                    name_node(cn, name, tc == T_ARRAY);
                    break;
                }
                case T_NUMBER:
                    // A literal becomes a C_VARIABLE node with a value of its own, marked V_CONST,
                    // so literals and names share one kind of node.
                    cn->code = OC(C_VARIABLE);
                    cn->info.var = new_constant();
                    val_set_num(cn->info.var, tok->num);
                    cn->info.var->flags |= V_CONST;
                    break;
                case T_STRING:
                    cn->code = OC(C_VARIABLE);
                    cn->info.var = new_constant();
                    val_set_str(cn->info.var, tok->text.data(), tok->text.size());
                    cn->info.var->flags |= V_CONST;
                    xtc &= ~T_POSTFIX;
                    break;
                case T_REGEX:
                    cn->code = OC(C_REGEX);
                    cn->info.re[0] = compile_literal(tok->text);
                    break;
                case T_FUNCALL: {
                    cn->code = OC(C_CALL);
                    cn->info.func = function_record(tok->text);
                    // The "(" is part of the T_FUNCALL token. An empty argument list leaves left
                    // null, which is allowed here, unlike an empty pair of grouping parentheses.
                    cn->left = parse_expression(T_CLOSE_PAREN);
                    break;
                }
                case T_OPEN_PAREN: {
                    AwkNode* inner = parse_expression(T_CLOSE_PAREN);
                    if (!inner) parse_fail("Empty sequence");
                    // The finished inner tree replaces the placeholder node. Later operators start
                    // at inner and compare only with its parents, so the group is never split.
                    free(cn);
                    cn = vn->right = inner;
                    cn->next = vn;
                    break;
                }
                case T_GETLINE:
                    pending_getline = cn;
                    wait = GL_KEYWORD;
                    xtc = T_OPERAND | T_PREFIX | T_BINOPS | term;
                    break;
                case T_BUILTIN:
                    lex_token(T_OPEN_PAREN);
                    cn->left = parse_expression(T_CLOSE_PAREN);
                    break;
                case T_LENGTH:
                    // length alone is the length of the record: what may follow
                    // an operand may follow it (only "(" starts its argument).
                    lex_token(T_OPEN_PAREN | T_STMT_END | T_CLOSE_BRACE | T_BINOPS | T_CLOSE_PAREN |
                              T_CLOSE_BRACKET | T_EOT | term);
                    push_back_token();
                    if (tok->cls == T_OPEN_PAREN) {
                        lex_token(T_OPEN_PAREN);
                        cn->left = parse_expression(T_CLOSE_PAREN);
                    }
                    break;
                default:
                    break;
                }
            }
        }
    }
    // The top node's next still points to root, which lives on this stack frame, so it must be
    // cleared before returning.
    AwkNode* r = root.right;
    if (r) r->next = nullptr;
    return r;
}

AwkNode* parse_paren_expr() {
    lex_token(T_OPEN_PAREN);
    AwkNode* n = parse_expression(T_CLOSE_PAREN);
    if (!n) parse_fail("Empty sequence");
    return n;
}

void parse_statement();

// Appends one statement node whose left operand runs to the end of the
// statement; a closing brace is left for the block.
AwkNode* append_expr_statement(uint32_t code) {
    // Appended before the operand is parsed, so the node carries the line where the statement
    // starts.
    AwkNode* n = append_node(code);
    n->left = parse_expression(T_STMT_END | T_CLOSE_BRACE | T_EOT);
    if ((code & F_LEFT_REQUIRED) && !n->left) parse_fail("Too few arguments");
    // parse_block must see the brace itself and parse_source the end of text; a semicolon or
    // newline is used up here.
    if (tok->cls & (T_CLOSE_BRACE | T_EOT)) push_back_token();
    return n;
}

// Loop shell: test branch, body, increment jumping back to the test.
AwkNode* parse_loop_body(AwkNode* increment) {
    AwkNode* save_break = ps.break_target;
    AwkNode* save_continue = ps.continue_target;
    AwkNode* test = append_node(OC(C_BRANCH) | F_EVAL_LEFT);
    // The real destinations do not exist until the body is parsed, so break and continue jump to
    // these detached nodes, which are linked onward afterwards.
    ps.continue_target = new_node(OC(C_NOP));
    ps.break_target = new_node(OC(C_NOP));
    AwkNode* cont = ps.continue_target;
    AwkNode* brk = ps.break_target;
    parse_statement();
    AwkNode* inc = append_node(OC(C_NOP) | F_EVAL_LEFT);
    inc->left = increment;
    // Replaces the link to the terminator that append_node has just made, closing the loop.
    inc->next = test;
    cont->next = inc;
    // Both a failed test and a break leave for the terminator, which the next appended statement
    // will fill.
    brk->next = test->right = ps.seq->last;
    // Gives an enclosing loop its targets back, or null at the outermost level.
    ps.break_target = save_break;
    ps.continue_target = save_continue;
    return test;
}

// Expects the "{" to be consumed already and consumes the matching "}".
void parse_block() {
    for (;;) {
        uint32_t tc = lex_token(T_STMT_START | T_CLOSE_BRACE | T_NEWLINE);
        if (tc == T_CLOSE_BRACE) return;
        if (tc == T_NEWLINE) continue;
        push_back_token();
        parse_statement();
    }
}

void parse_statement() {
    if (stack_exhausted()) nesting_fail("statement", true);
    uint32_t tc;
    do tc = lex_token(T_STMT_START | T_NEWLINE);
    while (tc == T_NEWLINE);
    if (tc == T_OPEN_BRACE) {
        parse_block();
        return;
    }
    if (tc & (T_OPERAND | T_PREFIX | T_REGEX | T_SEMICOLON)) {
        push_back_token();
        append_expr_statement(OC(C_NOP) | F_EVAL_LEFT);
        return;
    }
    uint32_t op = tok->op;
    switch (op_class(op)) {
    case C_IF: {
        AwkNode* br = append_node(OC(C_BRANCH) | F_EVAL_LEFT);
        br->left = parse_paren_expr();
        parse_statement();
        // Gives the first branch a last node of its own, whose next can be redirected past the
        // else part. For if (c) a; else b the path is test, a, this node, then whatever follows b.
        AwkNode* then_end = append_node(OC(C_NOP));
        // A failed test goes to the node appended next: the start of the else part, or the
        // following statement if there is none.
        br->right = ps.seq->last;
        uint32_t t;
        do t = lex_token(T_STMT_START | T_CLOSE_BRACE | T_ELSE | T_NEWLINE | T_EOT);
        while (t == T_NEWLINE);
        if (t == T_ELSE) {
            parse_statement();
            then_end->next = ps.seq->last;
        } else {
            // Newlines skipped in the search for else are dropped; only the token that ended it is
            // returned.
            push_back_token();
        }
        return;
    }
    case C_WHILE: {
        AwkNode* cond = parse_paren_expr();
        AwkNode* test = parse_loop_body(nullptr);
        test->left = cond;
        return;
    }
    case C_DO: {
        AwkNode* start = append_node(OC(C_NOP));
        AwkNode* test = parse_loop_body(nullptr);
        // The first pass enters at the first node of the body and so skips the test.
        start->next = test->next;
        uint32_t t;
        do t = lex_token(T_WHILE | T_NEWLINE | T_SEMICOLON);
        while (t != T_WHILE);
        test->left = parse_paren_expr();
        return;
    }
    case C_FOR: {
        lex_token(T_OPEN_PAREN);
        AwkNode* init = parse_expression(T_SEMICOLON | T_CLOSE_PAREN);
        // The ending token tells the two forms apart: ")" means for (k in a), ";" the three-part
        // loop.
        if (tok->cls == T_CLOSE_PAREN) {
            if (!init || op_class(init->code) != C_IN) parse_fail("Unexpected token");
            AwkNode* start = append_node(OC(C_FOR_IN_START) | F_EVAL_LEFT | F_EVAL_RIGHT);
            start->left = init->left;
            start->right = init->right;
            AwkNode* test = parse_loop_body(nullptr);
            test->code = OC(C_FOR_IN_STEP) | F_EVAL_LEFT;
            // The start and step nodes share this operand, so the nodes do not form a strict tree.
            test->left = init->left;
        } else {
            AwkNode* in = append_node(OC(C_NOP) | F_EVAL_LEFT);
            in->left = init;
            AwkNode* cond = parse_expression(T_SEMICOLON);
            // The step stands before the body in the text but runs after it, so it is parsed here
            // and handed to parse_loop_body.
            AwkNode* step = parse_expression(T_CLOSE_PAREN);
            AwkNode* test = parse_loop_body(step);
            test->left = cond;
            // Without a condition the test becomes a plain node that falls through to the body, so
            // for (;;) ends only by a jump out.
            if (!cond) test->code = OC(C_NOP);
        }
        return;
    }
    case C_PRINT:
    case C_PRINTF: {
        AwkNode* n = append_node(op);
        // T_OUT_REDIRECT ends the list only at this level. In print (a > b) the parenthesized part
        // is parsed by a nested call that has just ")" as its end.
        n->left = parse_expression(T_STMT_END | T_CLOSE_BRACE | T_OUT_REDIRECT | T_EOT);
        if (tok->cls == T_OUT_REDIRECT) {
            n->code |= tok->op;
            n->right = parse_expression(T_STMT_END | T_CLOSE_BRACE | T_EOT);
            if (!n->right) parse_fail("Too few arguments");
        }
        if (tok->cls & (T_CLOSE_BRACE | T_EOT)) push_back_token();
        return;
    }
    case C_BREAK:
    case C_CONTINUE: {
        AwkNode* target = op_class(op) == C_BREAK ? ps.break_target : ps.continue_target;
        if (!target) parse_fail(op_class(op) == C_BREAK ? "'break' not in a loop" : "'continue' not in a loop");
        AwkNode* j = append_node(OC(C_NOP));
        // The jump is this changed link. The node appended below is bypassed by it, but that call
        // still reads the statement to its end.
        j->next = target;
        append_expr_statement(op);
        return;
    }
    default:
        append_expr_statement(op);
        return;
    }
}

void parse_function() {
    lex_token(T_FUNCALL);
    AwkFunction* f = function_record(tok->text);
    // The record may exist from an earlier call, so only the flag tells whether a body was seen.
    if (f->defined) parse_fail("Duplicate function");
    f->defined = true;
    table_clear(awk.params);
    int count = 0;
    uint32_t t = lex_token(T_VARIABLE | T_CLOSE_PAREN);
    while (t == T_VARIABLE) {
        AwkItem* it = table_find(awk.params, tok->text.data(), tok->text.size());
        // Positions count from 0: for f(a, b) a gets 0, b gets 1 and nparams becomes 2.
        val_set_num(&it->value, count++);
        t = lex_token(T_COMMA | T_CLOSE_PAREN);
        if (t == T_COMMA) t = lex_token(T_VARIABLE);
    }
    f->nparams = count;
    do t = lex_token(T_OPEN_BRACE | T_NEWLINE);
    while (t == T_NEWLINE);
    AwkSequence* save = ps.seq;
    ps.seq = &f->body;
    // Set only around the body, so name_node looks for parameters nowhere else.
    ps.in_function = true;
    parse_block();
    ps.in_function = false;
    ps.seq = save;
    table_clear(awk.params);
}

}  // namespace

// Callers go on to use pointers they have just found null, so this must not return.
void parse_fail(const char* msg) { fail_msg("%s:%i: %s", awk.parse_source, static_cast<int>(awk.parse_line), msg); }

// Can run once per program text: only the parser's own state is reset, while rules and blocks are
// appended to the sequences in awk. The source pointer is kept in nodes and so must outlive them.
void parse_source(const char* text, const char* source) {
    awk.parse_source = source;
    awk.parse_line = 1;
    lex_reset(text);
    ps = ParseState{};
    for (;;) {
        uint32_t t = lex_token(T_OPERAND | T_PREFIX | T_REGEX | T_OPEN_BRACE | T_BEGIN | T_END | T_FUNCTION | T_EOT |
                               T_NEWLINE | T_SEMICOLON);
        if (t == T_EOT) break;
        if (t & (T_NEWLINE | T_SEMICOLON)) continue;
        if (t & (T_BEGIN | T_END)) {
            lex_token(T_OPEN_BRACE);
            // Several BEGIN blocks extend the same sequence and so run in the order written; the
            // same goes for END.
            ps.seq = t == T_BEGIN ? &awk.begin_seq : &awk.end_seq;
            parse_block();
        } else if (t == T_FUNCTION) {
            parse_function();
        } else if (t == T_OPEN_BRACE) {
            ps.seq = &awk.main_seq;
            AwkNode* rule = append_node(OC(C_RULE));
            parse_block();
            // Points past the action to where the next rule will be placed.
            rule->right = ps.seq->last;
        } else {
            push_back_token();
            ps.seq = &awk.main_seq;
            AwkNode* rule = append_node(OC(C_RULE) | F_EVAL_LEFT);
            rule->left = parse_expression(T_STMT_END | T_EOT | T_OPEN_BRACE);
            if (tok->cls == T_OPEN_BRACE) {
                parse_block();
            } else {
                // Returned so that the loop above reads it again and stops.
                if (tok->cls == T_EOT) push_back_token();
                // A pattern without an action gets a print with no operands.
                append_node(OC(C_PRINT));
            }
            rule->right = ps.seq->last;
        }
    }
}

// The awk evaluator: expressions return a pointer to a variable or to the
// caller's temporary, statement sequences are walked as a chain of nodes
// with jumps, and rules, ranges, loops, calls and getline live here.
// The evaluator's hot paths: built for speed, not size.
#pragma GCC optimize("O2")
#include <cmath>

#include "text/awk/mathfn.h"

#include "text/awk/awk.h"

// Runs a parsed awk program: run_program feeds input records to run_seq, which walks the statement
// nodes and calls eval for their expressions. The pointer eval returns may be a live variable,
// element or field, so a caller has to copy it or reduce it to a number before running code that
// could change it. Statements such as exit, next and return leave through awk.stop: run_seq
// returns once it is set, and call_function or run_program clears the kind it handles. The frame,
// return slot, call depth and stack of for-in walks are shared state that call_function sets up
// and puts back around each body.
void run_fail(const char* msg) { fail_msg("%s:%i: %s", awk.source, static_cast<int>(awk.line), msg); }

// Reports recursion that went too deep. The exit code is set first because the failure calls are
// not expected to come back; falling from parse_fail into run_fail relies on that too, or a
// parsing error would be reported twice.
void nesting_fail(const char* what, bool parsing) {
    fatal_exit_code = 2;
    char msg[64];
    snprintf(msg, sizeof(msg), "%s nesting too deep", what);
    if (parsing) parse_fail(msg);
    run_fail(msg);
}

// ---- special assignments ----

void after_assign(AwkValue* v) {
    // Ordinary variables leave here. The rest is for values whose change must be carried over to
    // other interpreter state.
    if (!(v->flags & V_SPECIAL)) return;
    if (v == &awk.record) {
        // A new $0 only marks the fields as stale; no splitting happens at this point.
        awk.record_split = false;
    } else if (v->link) {
        // For a field, link is not an address but the field number stored in a pointer. A non-null
        // link is what tells a field from the other special variables, so this test must stay
        // ahead of theirs.
        int k = static_cast<int>(reinterpret_cast<intptr_t>(v->link));
        split_record();
        if (k > awk.nfields) {
            // Empties the gap between the old last field and the one just assigned. With 2 fields
            // and an assignment to $5, i takes 2 and 3, which blanks $3 and $4; entry 4 is $5
            // itself and keeps its new value.
            for (int i = awk.nfields; i < k - 1; i++) {
                AwkValue* f = awk.fields[i];
                // A shared string is not the field's own storage, so the pointer is dropped rather
                // than kept for reuse.
                if (f->flags & V_SHARED) f->str = nullptr;
                f->flags = V_SPECIAL;
                f->len = 0;
            }
            awk.nfields = k;
            // NF is written directly, not through after_assign, which would go on to set_nf. Its
            // special, array and parameter marks survive.
            awk.v_nf->flags = (awk.v_nf->flags & (V_SPECIAL | V_ARRAY | V_PARAM)) | V_NUMBER | V_ASSIGNED;
            awk.v_nf->num = k;
        }
        // The record text is rebuilt last, once the field count and the emptied gap are final.
        rebuild_record();
    } else if (v == awk.v_nf) {
        set_nf(val_num(v));
    } else if (v == awk.v_fs) {
        // The current record is split with the old separator before the new one is built, so a
        // change of FS shows only from the next record on.
        split_record();
        build_splitter(&awk.fs_split, val_str(v), val_len(v));
    } else if (v == awk.v_rs) {
        build_splitter(&awk.rs_split, val_str(v), val_len(v));
        // An empty RS selects paragraph mode, where the splitter's character is forced to a
        // newline.
        awk.paragraph_mode = val_len(v) == 0;
        if (awk.paragraph_mode) awk.rs_split.ch = '\n';
    } else if (v == awk.v_ignorecase) {
        awk.icase = val_truth(v);
    } else if (v == awk.v_convfmt) {
        // Only the counter moves here; no number is reformatted at this point.
        awk.convfmt_gen++;
    }
}

// ---- regular-expression operands ----

struct DynRegex {
    // Null while the slot is empty. A filled slot owns its compiled regex until the slot is
    // reused.
    AwkRegex* re;
    // The value of dyn_clock at the last use; the smallest one marks the slot to give up.
    unsigned long used;
};
// Searched by comparing texts one after the other, so its size bounds both the memory held and the
// cost of a miss.
static DynRegex dyn_cache[16];
static unsigned long dyn_clock;

// A literal's precompiled form, or the expression's text compiled (kept in
// a small cache, since the same text usually comes back on every record).
AwkRegex* regex_operand(AwkNode* n, bool* temp) {
    *temp = false;
    // *temp stays false on both paths: a literal belongs to its node and a dynamic regex to the
    // cache, so the caller has nothing to free. A cached pointer is good only until its slot is
    // reused.
    if (op_class(n->code) == C_REGEX) return n->info.re[0];
    AwkTemp t;
    AwkValue* v = eval(n, &t.v);
    const char* s = val_str(v);
    DynRegex* victim = &dyn_cache[0];
    for (DynRegex& d : dyn_cache) {
        if (d.re && strcmp(d.re->text, s) == 0) {
            d.used = ++dyn_clock;
            return d.re;
        }
        // An empty slot is preferred, otherwise the least recently used one: with stamps 9, 4 and
        // 7, the slot stamped 4 is replaced.
        if (!d.re || d.used < victim->used) victim = &d;
    }
    // Compiled before the old entry is freed, so the slot does not hold a dangling pointer while
    // the compiler runs.
    AwkRegex* re = regex_compile(s, true);
    regex_free(victim->re);
    victim->re = re;
    victim->used = ++dyn_clock;
    return re;
}

// ---- expressions ----

// Whether evaluating n leaves every value alone (no assignment, call,
// getline or substitution), so an operand evaluated before it stays valid.
// The answer is kept in two spare bits of the operation word.
constexpr uint32_t PURITY_KNOWN = 0x80, PURE = 0x80u << 16;

// Looks at the node's own class first, then at its operands through is_pure, which caches each
// answer. A class not listed below counts as impure, the cautious side: it costs a copy, not a
// wrong result.
static bool compute_pure(AwkNode* n) {
    switch (op_class(n->code)) {
    case C_ASSIGN:
    case C_COMPOUND_ASSIGN:
    case C_CALL:
    case C_GETLINE:
    case C_CMD_GETLINE:
        return false;
    case C_UNARY: {
        uint32_t op = op_sub(n->code);
        // The four increment and decrement forms write to their operand; ! - + only read theirs.
        if (op == 'P' || op == 'M' || op == 'p' || op == 'm') return false;
        break;
    }
    case C_BUILTIN: {
        uint32_t no = op_sub(n->code);
        // These are split, gsub and sub in the token table, which store into one of their
        // arguments.
        if (no == 3 || no == 10 || no == 11) return false;
        break;
    }
    default:
        break;
    }
    uint32_t c = op_class(n->code);
    if (c == C_VARIABLE || c == C_PARAM || c == C_FIELD || c == C_REGEX || c == C_BUILTIN ||
        c == C_SIMPLE_BUILTIN || c == C_SPRINTF || c == C_IN || c == C_UNARY || c == C_TERNARY || c == C_COLON ||
        c == C_COMMA || c == C_CONCAT || c == C_BINARY || c == C_COMPARE || c == C_MATCH || c == C_AND || c == C_OR) {
        bool operands_pure = true;
        // The left link is looked at only for classes that use it as an operand, not for
        // variables, parameters or regex literals.
        if (c != C_VARIABLE && c != C_PARAM && c != C_REGEX && n->left && !is_pure(n->left)) operands_pure = false;
        if (n->right && !is_pure(n->right)) operands_pure = false;
        return operands_pure;
    }
    return false;
}

bool is_pure(AwkNode* n) {
    // Too deep to look through: take it as impure (operands get copied).
    if (stack_exhausted()) return false;
    // Worked out once per node. The stack-exhausted answer above is deliberately not stored, since
    // it says nothing about the node itself.
    if (!(n->code & PURITY_KNOWN)) n->code |= PURITY_KNOWN | (compute_pure(n) ? PURE : 0);
    return n->code & PURE;
}

// Copies a value into a temporary, keeping whether it was ever assigned.
static AwkValue* stabilise(AwkValue* v, AwkValue* tmp) {
    // Already in the temporary, so nothing else can change it and no copy is needed.
    if (v == tmp) return v;
    // Saved before the copy and put back after it, so that a never-assigned variable does not come
    // out of val_copy looking assigned.
    unsigned assigned = v->flags & V_ASSIGNED;
    val_copy(tmp, v);
    tmp->flags = (tmp->flags & ~V_ASSIGNED) | assigned;
    return tmp;
}

// Finds arr[sub] and returns the item's own value, so a write through the pointer changes the
// array. table_find's result is used without a null test, unlike the lookup in eval_in.
static AwkValue* element(AwkValue* arr, AwkNode* sub) {
    AwkTemp t;
    AwkValue* k = eval(sub, &t.v);
    const char* key = val_str(k);
    return &table_find(val_table(arr), key, val_len(k))->value;
}

// Finds the storage that an assignment, increment, getline or for-in will write to. Subscripts and
// field numbers are evaluated here, side effects included, so call it once per store.
AwkValue* lvalue(AwkNode* n) {
    switch (op_class(n->code)) {
    case C_VARIABLE: {
        AwkValue* v = n->info.var;
        // Constants share the variable node class; this is what stops a program from assigning to
        // one.
        if (v->flags & V_CONST) run_fail("Possible syntax error");
        if (n->right) return element(v, n->right);
        // NF is known only after the record is split, so the split must come before anyone reads
        // or changes it.
        if (v == awk.v_nf) split_record();
        return v;
    }
    case C_PARAM: {
        AwkValue* v = &awk.frame->values[n->info.param];
        if (n->right) return element(v, n->right);
        return v;
    }
    case C_FIELD: {
        AwkTemp t;
        double d = val_num(eval(n->right, &t.v));
        return get_field(to_int64(d));
    }
    default:
        run_fail("Possible syntax error");
    }
}

// Shared by the plain and the compound operators. Anything not named here is taken as a power,
// which is how the '&' code of ^ and ** arrives.
static double arith(int op, double a, double b) {
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/':
        if (b == 0) run_fail("Division by zero");
        return a / b;
    case '%': {
        if (b == 0) run_fail("Division by zero");
        double q = a / b;
        // The quotient is cut to an integer and multiplied back: for 7 % 3, q is 2.33, cut to 2,
        // and 7 - 2 * 3 leaves 1.
        return a - static_cast<double>(to_int64(q)) * b;
    }
    default: return math_call(MATH_POW, a, b);
    }
}

// The op numbers are those of the token table: 0 <=, 1 >, 2 <, 3 >=, 4 !=, 5 ==. Both switches
// must follow the same numbering.
static bool compare(int op, AwkValue* l, AwkValue* r) {
    int c;
    // Numbers are compared only when both sides are numeric; one string side turns the whole
    // comparison into text.
    if (val_is_numeric(l) && val_is_numeric(r)) {
        double a = l->num, b = r->num;
        switch (op) {
        case 0: return a <= b;
        case 1: return a > b;
        case 2: return a < b;
        case 3: return a >= b;
        case 4: return a != b;
        default: return a == b;
        }
    }
    const char* a = val_str(l);
    const char* b = val_str(r);
    c = awk.icase ? strcasecmp(a, b) : strcmp(a, b);
    switch (op) {
    case 0: return c <= 0;
    case 1: return c > 0;
    case 2: return c < 0;
    case 3: return c >= 0;
    case 4: return c != 0;
    default: return c == 0;
    }
}

// Writes l, mid and r into res. res must be neither l nor r, because its buffer is prepared while
// their text is still to be copied.
static void join_into(AwkValue* res, AwkValue* l, const char* mid, size_t ml, AwkValue* r) {
    const char* ls = val_str(l);
    size_t ll = val_len(l);
    const char* rs = val_str(r);
    size_t rl = val_len(r);
    char* b = val_buffer(res, ll + ml + rl);
    memcpy(b, ls, ll);
    memcpy(b + ll, mid, ml);
    memcpy(b + ll + ml, rs, rl);
    // Lengths 2, 1 and 3 put the terminator at index 6, so val_buffer has to leave room for one
    // byte more than it was asked for.
    b[ll + ml + rl] = '\0';
    res->len = ll + ml + rl;
}

static AwkValue* set_bool(AwkValue* res, bool b) {
    val_set_num(res, b ? 1 : 0);
    return res;
}

static AwkValue* call_function(AwkNode* n, AwkValue* res);
// Number of awk functions now running. It also labels for-in walks, so that a recursive call has
// its own.
static int call_depth;
static AwkValue* eval_getline(AwkNode* n, AwkValue* res);

// a b c d ...: a left-leaning chain of concatenations, joined in one loop
// so that long chains do not take the stack.
static AwkValue* eval_concat_chain(AwkNode* n, AwkValue* res) {
    std::vector<AwkNode*> chain;
    AwkNode* c = n;
    // Walks down the left side and records each concatenation on the way. For a b c d the chain
    // holds the nodes whose right sides are d, c and b, and c ends on a.
    while (op_class(c->code) == C_CONCAT && c->left && c->right) {
        chain.push_back(c);
        c = c->left;
    }
    std::string acc;
    {
        AwkTemp t;
        AwkValue* v = eval(c, &t.v);
        acc.assign(val_str(v), val_len(v));
    }
    // Runs the chain backwards so the operands are evaluated left to right: b, then c, then d.
    // Each text is copied into acc at once, so a later operand may change an earlier variable
    // without harm.
    for (size_t i = chain.size(); i-- > 0;) {
        AwkTemp t;
        AwkValue* v = eval(chain[i]->right, &t.v);
        acc.append(val_str(v), val_len(v));
    }
    val_set_str(res, acc.data(), acc.size());
    return res;
}

// ! - + applied to a chain of further unary operators: the innermost
// operand is evaluated once and the operators applied outwards.
static AwkValue* eval_unary_chain(AwkNode* n, AwkValue* res) {
    std::vector<int> ops;
    AwkNode* c = n;
    while (op_class(c->code) == C_UNARY && c->right) {
        int op = static_cast<int>(op_sub(c->code));
        // An increment or decrement ends the chain: it needs a target and is left to eval.
        if (op != '!' && op != '-' && op != '+') break;
        ops.push_back(op);
        c = c->right;
    }
    AwkTemp t;
    AwkValue* v = eval(c, &t.v);
    size_t i = ops.size();
    double d;
    // The last operator recorded is the innermost and the only one applied to the awk value
    // itself; from then on a plain double is enough. The list is not empty, as eval_unary comes
    // here only with one of these operators.
    if (ops[i - 1] == '!') d = val_truth(v) ? 0 : 1;
    else d = ops[i - 1] == '-' ? -val_num(v) : val_num(v);
    // The first decrement steps past the innermost operator already applied. For !-x with x at 3,
    // the minus gives -3 and the loop then turns it into 0.
    for (--i; i-- > 0;) {
        if (ops[i] == '!') d = d == 0 ? 1 : 0;
        else if (ops[i] == '-') d = -d;
    }
    val_set_num(res, d);
    return res;
}

// ---- the evaluator's cases, one function per operation family ----

// $expr: a numeric variable subscript is read without a temporary.
static AwkValue* eval_field(AwkNode* n) {
    AwkNode* r = n->right;
    double d;
    // NF is kept off this short path because it may need the record split first, which eval does.
    // The V_NUMBER test makes reading num directly valid.
    if (op_class(r->code) == C_VARIABLE && !r->right && (r->info.var->flags & V_NUMBER) && r->info.var != awk.v_nf) {
        d = r->info.var->num;
    } else {
        AwkTemp t;
        d = val_num(eval(r, &t.v));
    }
    return get_field(to_int64(d));
}

// + - * / % ^
static AwkValue* eval_binary(AwkNode* n, AwkValue* res) {
    AwkTemp t;
    // The left side is already a double when the right side runs, so one temporary serves both and
    // no stabilising is needed.
    double a = val_num(eval(n->left, &t.v));
    double b = val_num(eval(n->right, &t.v));
    val_set_num(res, arith(static_cast<int>(op_sub(n->code)), a, b));
    return res;
}

// += -= *= /= %= ^=: the right side first, then the target.
static AwkValue* eval_compound_assign(AwkNode* n) {
    AwkTemp t;
    double b = val_num(eval(n->right, &t.v));
    AwkValue* lv = lvalue(n->left);
    // Read after the right side has run, so its side effects count: with x at 1, x += x++ takes b
    // as 1, finds x at 2 and stores 3.
    double a = val_num(lv);
    val_set_num(lv, arith(static_cast<int>(op_sub(n->code)), a, b));
    after_assign(lv);
    return lv;
}

// v = v x on a plain string variable with room: x is appended in place,
// so building a string in a loop is not quadratic. Null when the form or
// the variable does not allow it (the general assignment then runs).
static AwkValue* eval_append(AwkNode* n) {
    AwkNode* rn = n->right;
    // Both names must be the same unsubscripted variable, and x must be pure, since code run by x
    // could change v while it is being extended.
    if (op_class(rn->code) != C_CONCAT || !rn->left || op_class(rn->left->code) != C_VARIABLE || rn->left->right ||
        op_class(n->left->code) != C_VARIABLE || n->left->right || n->left->info.var != rn->left->info.var ||
        !is_pure(rn->right))
        return nullptr;
    AwkValue* v = n->left->info.var;
    // Needs a plain string in a buffer that v owns. Special variables are turned away too, so
    // skipping after_assign below loses nothing.
    if ((v->flags & (V_NUMBER | V_SPECIAL | V_CONST | V_ARRAY | V_SHARED)) || !v->cap) return nullptr;
    AwkTemp t;
    AwkValue* x = eval(rn->right, &t.v);
    // In s = s s the operand is v itself, and growing v's buffer could free the text about to be
    // copied.
    if (x == v) x = stabilise(x, &t.v);
    size_t xl = val_len(x);
    const char* xs = val_str(x);
    // Doubles the buffer, or takes the exact need if that is more. With capacity 8 and length 6,
    // adding 5 needs 12 and gets 16; adding 20 needs and gets 27.
    if (v->len + xl + 1 > v->cap) {
        size_t c = v->cap * 2 > v->len + xl + 1 ? v->cap * 2 : v->len + xl + 1;
        v->str = static_cast<char*>(realloc_or_fail(v->str, c));
        v->cap = c;
    }
    memcpy(v->str + v->len, xs, xl);
    v->len += xl;
    v->str[v->len] = '\0';
    // Drops whatever was known about the old text and keeps only the marks that belong to the
    // variable itself.
    v->flags = (v->flags & (V_WALKING | V_PARAM)) | V_ASSIGNED;
    return v;
}

// target = value: a string held by the temporary is moved, not copied.
static AwkValue* eval_assign(AwkNode* n) {
    // A null result means that nothing has been evaluated yet, so the general path can run without
    // repeating side effects.
    if (AwkValue* v = eval_append(n)) return v;
    AwkTemp t;
    AwkValue* r = eval(n->right, &t.v);
    AwkValue* lv = lvalue(n->left);
    if (r == &t.v) {
        val_move(lv, r);
        after_assign(lv);
    } else {
        val_copy(lv, r);
    }
    return lv;
}

// Concatenation, and the comma of a subscript list (joined by SUBSEP).
static AwkValue* eval_join(AwkNode* n, AwkValue* res) {
    if (!n->left || !n->right) {
        // The file operand of getline < FILE has only a right side.
        if (!n->left && !n->right) run_fail("Too few arguments");
        return eval(n->left ? n->left : n->right, res);
    }
    // Only chains of two or more concatenations take the loop; a single a b is joined below
    // without the extra string.
    if (op_class(n->code) == C_CONCAT && op_class(n->left->code) == C_CONCAT) return eval_concat_chain(n, res);
    AwkTemp tl, tr;
    AwkValue* l = eval(n->left, &tl.v);
    // An impure right side could change the variable l points at, so l is copied first. A pure one
    // saves the copy.
    if (!is_pure(n->right)) l = stabilise(l, &tl.v);
    val_str(l);
    AwkValue* r = eval(n->right, &tr.v);
    if (op_class(n->code) == C_COMMA)
        join_into(res, l, val_str(awk.v_subsep), val_len(awk.v_subsep), r);
    else
        join_into(res, l, "", 0, r);
    return res;
}

// < <= == != >= >: the left value is kept apart when the right side may
// change it.
static AwkValue* eval_compare(AwkNode* n, AwkValue* res) {
    AwkTemp tl, tr;
    AwkValue* l = eval(n->left, &tl.v);
    if (!is_pure(n->right)) l = stabilise(l, &tl.v);
    AwkValue* r = eval(n->right, &tr.v);
    return set_bool(res, compare(static_cast<int>(op_sub(n->code)), l, r));
}

// ~ and !~
static AwkValue* eval_match(AwkNode* n, AwkValue* res) {
    AwkTemp tl;
    AwkValue* l = eval(n->left, &tl.v);
    // s points into l's text and is still needed after a dynamic regex operand has been evaluated.
    if (!is_pure(n->right)) l = stabilise(l, &tl.v);
    const char* s = val_str(l);
    size_t len = val_len(l);
    bool temp;
    AwkRegex* re = regex_operand(n->right, &temp);
    bool m = regex_search(re, s, len, false, nullptr, 0);
    // The comparison flips the result for !~ and leaves it alone for ~.
    return set_bool(res, m != (op_sub(n->code) == '!'));
}

// cond ? a : b
static AwkValue* eval_ternary(AwkNode* n, AwkValue* res) {
    AwkNode* c = n->right;
    // The colon node carries both branches as its left and right; only the chosen one is
    // evaluated.
    if (!c || op_class(c->code) != C_COLON) run_fail("Possible syntax error");
    AwkTemp t;
    bool b = val_truth(eval(n->left, &t.v));
    AwkNode* pick = b ? c->left : c->right;
    if (!pick) run_fail("Possible syntax error");
    return eval(pick, res);
}

// ++ and -- before or after their target; ! - + on a value.
static AwkValue* eval_unary(AwkNode* n, AwkValue* res) {
    int op = static_cast<int>(op_sub(n->code));
    if (!n->right) run_fail("Too few arguments");
    if (op == 'P' || op == 'M' || op == 'p' || op == 'm') {
        // The target is found once, so an increment of a[i++] steps i a single time.
        AwkValue* lv = lvalue(n->right);
        double old = val_num(lv);
        double now = old + ((op == 'P' || op == 'p') ? 1 : -1);
        val_set_num(lv, now);
        after_assign(lv);
        // The prefix forms return the variable itself, the postfix forms the old value as a
        // number: with x at 5, x++ gives 5 and leaves 6.
        if (op == 'P' || op == 'M') return lv;
        val_set_num(res, old);
        return res;
    }
    // Nested unary operators go through a loop instead of recursing, which keeps long runs of them
    // off the stack.
    if (op_class(n->right->code) == C_UNARY) return eval_unary_chain(n, res);
    AwkTemp t;
    AwkValue* v = eval(n->right, &t.v);
    if (op == '!') return set_bool(res, !val_truth(v));
    double d = val_num(v);
    val_set_num(res, op == '-' ? -d : d);
    return res;
}

// key in array: the key is looked up, never created.
static AwkValue* eval_in(AwkNode* n, AwkValue* res) {
    AwkTemp t;
    AwkValue* k = eval(n->left, &t.v);
    std::string key(val_str(k), val_len(k));
    AwkNode* a = n->right;
    if (!a || (op_class(a->code) != C_VARIABLE && op_class(a->code) != C_PARAM) || a->right) run_fail("Not an array");
    AwkValue* arr = op_class(a->code) == C_VARIABLE ? a->info.var : &awk.frame->values[a->info.param];
    return set_bool(res, table_lookup(val_table(arr), key.data(), key.size()) != nullptr);
}

static AwkValue* eval_sprintf(AwkNode* n, AwkValue* res) {
    std::string out;
    format_text(n->left, &out);
    val_set_str(res, out.data(), out.size());
    return res;
}

// The value of expression n: a variable, a field or an element itself, or
// res holding the result.
AwkValue* eval(AwkNode* n, AwkValue* res) {
    // eval is where expressions recurse, so the stack is checked on entry; the call depth only
    // picks the wording.
    if (stack_exhausted()) nesting_fail(call_depth ? "function call" : "expression", false);
    switch (op_class(n->code)) {
    case C_VARIABLE: {
        AwkValue* v = n->info.var;
        if (n->right) return element(v, n->right);
        // Reading NF forces the split that sets it.
        if (v == awk.v_nf) split_record();
        return v;
    }
    case C_PARAM: {
        AwkValue* v = &awk.frame->values[n->info.param];
        if (n->right) return element(v, n->right);
        return v;
    }
    case C_FIELD:
        return eval_field(n);
    case C_BINARY:
        return eval_binary(n, res);
    case C_COMPOUND_ASSIGN:
        return eval_compound_assign(n);
    case C_ASSIGN:
        return eval_assign(n);
    case C_CONCAT:
    case C_COMMA:
        return eval_join(n, res);
    case C_COMPARE:
        return eval_compare(n, res);
    case C_MATCH:
        return eval_match(n, res);
    case C_REGEX:
        // A bare regex used as a value is a test of $0.
        return set_bool(res, regex_search(n->info.re[0], val_str(&awk.record), val_len(&awk.record), false, nullptr, 0));
    case C_AND: {
        AwkTemp t;
        // The second side runs only if the first was true. The temporary can be shared because the
        // first value is already down to a bool.
        bool b = val_truth(eval(n->left, &t.v)) && val_truth(eval(n->right, &t.v));
        return set_bool(res, b);
    }
    case C_OR: {
        AwkTemp t;
        bool b = val_truth(eval(n->left, &t.v)) || val_truth(eval(n->right, &t.v));
        return set_bool(res, b);
    }
    case C_TERNARY:
        return eval_ternary(n, res);
    case C_UNARY:
        return eval_unary(n, res);
    case C_IN:
        return eval_in(n, res);
    case C_CALL:
        return call_function(n, res);
    case C_GETLINE:
    case C_CMD_GETLINE:
        return eval_getline(n, res);
    case C_SPRINTF:
        return eval_sprintf(n, res);
    case C_BUILTIN:
        return eval_builtin(n, res);
    case C_SIMPLE_BUILTIN:
        return eval_simple_builtin(n, res);
    default:  // C_COLON outside a conditional, statement classes
        run_fail("Possible syntax error");
    }
}

// ---- calls ----

static AwkValue* return_slot;

struct Walk {
    AwkNode* var;     // the loop variable's node: identifies the loop
    // call_depth when the loop began; with var it tells the walks of a recursive function apart.
    int depth;
    // The keys as they were at the start, so the body may add or delete elements without upsetting
    // the loop.
    std::vector<std::string> keys;
    size_t next;
};
// Created by run_program, so nothing that uses it may run earlier. Inner loops and deeper calls
// sit at the back.
static std::vector<Walk>* walks;

// Discards walks that belong to calls deeper than depth.
static void drop_walks(int depth) {
    while (!walks->empty() && walks->back().depth > depth) walks->pop_back();
}

static AwkValue* call_function(AwkNode* n, AwkValue* res) {
    AwkFunction* f = n->info.func;
    if (!f->defined) run_fail("Call to undefined function");
    if (stack_exhausted()) nesting_fail("function call", false);
    int np = f->nparams;
    AwkFrame frame;
    frame.count = np;
    // Zero-filled memory is what makes missing arguments, which awk programs use as local
    // variables, start out empty.
    frame.values = np ? static_cast<AwkValue*>(zalloc_or_fail(static_cast<size_t>(np) * sizeof(AwkValue))) : nullptr;
    AwkNode* args = n->left;
    int i = 0;
    while (AwkNode* a = list_next(&args)) {
        AwkTemp t;
        AwkValue* v = eval(a, &t.v);
        // Surplus arguments have still been evaluated for their side effects; their values are
        // dropped.
        if (i < np) {
            AwkValue* dst = &frame.values[i];
            // A bare name is remembered in link, so the parameter can lead back to the caller's
            // variable. Elements, expressions and constants have no such link.
            bool by_name = (op_class(a->code) == C_VARIABLE || op_class(a->code) == C_PARAM) && !a->right &&
                           !(v->flags & V_CONST);
            // An array is not copied: its parameter gets the link alone.
            if (!(v->flags & V_ARRAY)) {
                unsigned assigned = v->flags & V_ASSIGNED;
                val_copy(dst, v);
                dst->flags = (dst->flags & ~V_ASSIGNED) | assigned;
            }
            dst->flags |= V_PARAM;
            dst->link = by_name ? v : nullptr;
        }
        i++;
    }
    AwkFrame* saved_frame = awk.frame;
    const char* saved_source = awk.source;
    AwkValue* saved_slot = return_slot;
    // Switched only after the arguments have been evaluated, because parameters named in them
    // belong to the caller's frame.
    awk.frame = &frame;
    return_slot = res;
    call_depth++;
    // A function that ends without returning a value gives an empty, unassigned result.
    val_clear(res);
    res->flags &= ~V_ASSIGNED;
    run_seq(f->body.first);
    // Removes loops that a return left unfinished. In a call at depth 2 this drops walks deeper
    // than 1, so it must come before the count goes down.
    drop_walks(call_depth - 1);
    call_depth--;
    // Only a return ends here. Exit and next stay set and unwind the callers as well.
    if (awk.stop == STOP_RETURN) awk.stop = STOP_NONE;
    return_slot = saved_slot;
    awk.frame = saved_frame;
    awk.source = saved_source;
    for (int k = 0; k < np; k++) {
        AwkValue* v = &frame.values[k];
        // Frees a table held by the parameter itself. An array argument was passed without the
        // V_ARRAY mark, so passing it does not hand over the caller's table.
        if (v->flags & V_ARRAY) table_free(static_cast<AwkTable*>(v->link));
        val_free(v);
    }
    free(frame.values);
    return res;
}

// ---- getline ----

// The target (a variable, an element, a field or $0) is found once, after
// the stream, just before the first read: getline $++i steps i once.
static AwkValue* eval_getline(AwkNode* n, AwkValue* res) {
    int r;
    AwkValue* target = nullptr;
    if (op_class(n->code) == C_CMD_GETLINE || n->left) {
        AwkTemp t;
        AwkValue* name = eval(n->left, &t.v);
        AwkStream* st = input_stream(val_str(name), op_class(n->code) == C_CMD_GETLINE);
        // The stream could not be had: the result is -1, the reason goes to ERRNO, and the target
        // is not evaluated at all.
        if (!st) {
            val_set_num(awk.v_errno, errno);
            val_set_num(res, -1);
            return res;
        }
        target = n->right ? lvalue(n->right) : &awk.record;
        r = read_record(st, target);
    } else {
        for (;;) {
            if (!awk.main_input && !next_input_file()) {
                r = 0;
                break;
            }
            // Kept across files, so moving on to the next one does not evaluate the target again.
            if (!target) target = n->right ? lvalue(n->right) : &awk.record;
            r = read_record(awk.main_input, target);
            // Both a record and an error end the loop; only end of file moves on to the next
            // input.
            if (r != 0) break;
            if (!next_input_file()) break;
        }
        // End of input and errors must not count as records.
        if (r > 0) {
            val_set_num(awk.v_nr, val_num(awk.v_nr) + 1);
            val_set_num(awk.v_fnr, val_num(awk.v_fnr) + 1);
        }
    }
    val_set_num(res, r);
    return res;
}

// ---- output ----

static void put_value(FILE* f, AwkValue* v) {
    // Printing formats numbers with OFMT, whereas val_str serves strings and every other use.
    if (v->flags & V_NUMBER) {
        char buf[240];
        size_t len = format_number(buf, awk.v_ofmt, v->num);
        fwrite_unlocked(buf, 1, len, f);
        return;
    }
    fwrite_unlocked(val_str(v), 1, val_len(v), f);
}

static void run_print(AwkNode* n) {
    FILE* f = stdout;
    const char* name = nullptr;
    // Declared out here because name may point into it and is needed again for the error report at
    // the end.
    AwkTemp dest;
    if (n->right) {
        AwkValue* d = eval(n->right, &dest.v);
        name = val_str(d);
        AwkStream* st = output_stream(name, static_cast<int>(op_sub(n->code)));
        f = st->fp;
        // Standard output is buffered: keep it in order with what goes to
        // standard error.
        if (f == stderr) fflush(stdout);
    }
    if (op_class(n->code) == C_PRINTF) {
        std::string out;
        format_text(n->left, &out);
        fwrite_unlocked(out.data(), 1, out.size(), f);
    } else {
        if (!n->left) {
            fwrite_unlocked(val_str(&awk.record), 1, val_len(&awk.record), f);
        } else {
            AwkNode* list = n->left;
            bool first = true;
            // Each item is written before the next is evaluated, so nothing has to be stabilised.
            while (AwkNode* item = list_next(&list)) {
                if (!first) fwrite_unlocked(val_str(awk.v_ofs), 1, val_len(awk.v_ofs), f);
                first = false;
                AwkTemp t;
                put_value(f, eval(item, &t.v));
            }
        }
        fwrite_unlocked(val_str(awk.v_ors), 1, val_len(awk.v_ors), f);
    }
    // Writes are not checked one by one; the stream's error flag catches a failure of any of them.
    if (ferror_unlocked(f)) write_or_fail_stream(f, name);
}

// ---- statements ----

static void for_in_start(AwkNode* n) {
    AwkNode* a = n->right;
    if (!a || (op_class(a->code) != C_VARIABLE && op_class(a->code) != C_PARAM) || a->right) run_fail("Not an array");
    AwkValue* arr = op_class(a->code) == C_VARIABLE ? a->info.var : &awk.frame->values[a->info.param];
    AwkTable* t = val_table(arr);
    // A loop left by break or return leaves its walk behind: drop it.
    for (size_t i = walks->size(); i-- > 0;) {
        Walk& w = (*walks)[i];
        // Walks of outer calls lie below this point and must stay, even when they come from the
        // same loop.
        if (w.depth < call_depth) break;
        if (w.var == n->left) {
            walks->erase(walks->begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    }
    // n->left is the node that the step statement also holds, which is how for_in_step finds this
    // walk.
    walks->push_back(Walk{n->left, call_depth, {}, 0});
    Walk& w = walks->back();
    w.keys.reserve(t->count);
    for (unsigned b = 0; b < t->size; b++)
        for (AwkItem* it = t->buckets[b]; it; it = it->chain) w.keys.emplace_back(it->name(), it->name_len);
}

static bool for_in_step(AwkNode* n) {
    Walk* w = nullptr;
    for (size_t i = walks->size(); i-- > 0;) {
        // Needs both the loop and the call to match, as recursion can leave several walks with the
        // same node.
        if ((*walks)[i].var == n->left && (*walks)[i].depth == call_depth) {
            w = &(*walks)[i];
            break;
        }
    }
    if (!w) return false;
    if (w->next >= w->keys.size()) {
        // A finished walk is removed at once, so running the loop again starts from a fresh set of
        // keys.
        walks->erase(walks->begin() + (w - walks->data()));
        return false;
    }
    const std::string& k = w->keys[w->next++];
    AwkValue* lv = lvalue(n->left);
    val_set_str(lv, k.data(), k.size());
    // The loop variable may be special: a loop over $1 has to rebuild $0 as well.
    after_assign(lv);
    return true;
}

static void run_delete(AwkNode* n) {
    AwkNode* a = n->left;
    uint32_t c = op_class(a->code);
    if ((c != C_VARIABLE && c != C_PARAM) || (c == C_VARIABLE && (a->info.var->flags & V_CONST)))
        run_fail("Not an array");
    AwkValue* arr = op_class(a->code) == C_VARIABLE ? a->info.var : &awk.frame->values[a->info.param];
    AwkTable* t = val_table(arr);
    if (a->right) {
        AwkTemp k;
        AwkValue* key = eval(a->right, &k.v);
        table_remove(t, val_str(key), val_len(key));
    } else {
        table_clear(t);
    }
}

// Follows next until the chain ends or awk.stop is set. Conditions choose between next when true
// and right when false, so loops need no recursion here.
void run_seq(AwkNode* n) {
    while (n) {
        awk.line = n->line;
        switch (op_class(n->code)) {
        case C_NOP:
            if (n->left) {
                AwkTemp t;
                eval(n->left, &t.v);
            }
            n = n->next;
            break;
        case C_SET_SOURCE:
            awk.source = n->info.source;
            n = n->next;
            break;
        case C_PRINT:
        case C_PRINTF:
            run_print(n);
            n = n->next;
            break;
        case C_BRANCH: {
            AwkTemp t;
            n = val_truth(eval(n->left, &t.v)) ? n->next : n->right;
            break;
        }
        case C_RULE: {
            AwkNode* p = n->left;
            bool run = true;
            AwkTemp t;
            if (p && op_class(p->code) == C_COMMA) {
                // While the range is open only its end is tested. F_RANGE lives in the node
                // because it must last from record to record.
                if ((n->code & F_RANGE) || val_truth(eval(p->left, &t.v))) {
                    n->code |= F_RANGE;
                    // The end is tested on the opening record too, and the closing record still
                    // runs. For NR==2,NR==4 the body runs on records 2, 3 and 4.
                    if (val_truth(eval(p->right, &t.v))) n->code &= ~F_RANGE;
                } else {
                    run = false;
                }
            } else if (p) {
                run = val_truth(eval(p, &t.v));
            }
            n = run ? n->next : n->right;
            break;
        }
        case C_DELETE:
            run_delete(n);
            n = n->next;
            break;
        case C_FOR_IN_START:
            for_in_start(n);
            n = n->next;
            break;
        case C_FOR_IN_STEP:
            n = for_in_step(n) ? n->next : n->right;
            break;
        case C_EXIT:
            if (n->left) {
                AwkTemp t;
                // Kept to one byte, so exit 257 ends with status 1. An exit without a value leaves
                // the earlier status alone.
                awk.exit_status = static_cast<unsigned char>(to_int64(val_num(eval(n->left, &t.v))));
            }
            awk.stop = STOP_EXIT;
            return;
        case C_NEXT:
            awk.stop = STOP_NEXT;
            return;
        case C_NEXTFILE:
            awk.next_file = true;
            awk.stop = STOP_NEXT;
            return;
        case C_RETURN:
            if (n->left) {
                AwkTemp t;
                AwkValue* v = eval(n->left, &t.v);
                // The expression may have called exit or next; overwriting that with STOP_RETURN
                // would lose it.
                if (awk.stop) return;
                if (return_slot) {
                    if (v->flags & V_ARRAY) run_fail("Possible syntax error");
                    unsigned assigned = v->flags & V_ASSIGNED;
                    val_copy(return_slot, v);
                    return_slot->flags = (return_slot->flags & ~V_ASSIGNED) | assigned;
                }
            }
            awk.stop = STOP_RETURN;
            return;
        case C_BREAK:
        case C_CONTINUE:
            // The jump is already in the next link, so these need no work of their own.
            n = n->next;
            break;
        case C_END_OF_SEQUENCE:
            return;
        default: {
            AwkTemp t;
            eval(n, &t.v);
            n = n->next;
            break;
        }
        }
        // A called function may have asked to stop, even from inside an expression.
        if (awk.stop) return;
    }
}

void run_program() {
    walks = new std::vector<Walk>();
    awk.source = "cmd. line";
    run_seq(awk.begin_seq.first);
    if (awk.stop == STOP_EXIT) return;
    awk.stop = STOP_NONE;
    // With only BEGIN rules the input is not touched. An END rule alone still has every record
    // read, which is what sets NR.
    if (!awk.main_seq.first && !awk.end_seq.first) return;
    if (!awk.main_input && !next_input_file()) return;
    for (;;) {
        // getline may have used up the input already.
        if (!awk.main_input && !next_input_file()) return;
        int r = read_record(awk.main_input, &awk.record);
        // read_record's error number is taken from ERRNO, not from errno.
        if (r < 0) fail_msg("%s:%i: %s", awk.source, static_cast<int>(awk.line), strerror(static_cast<int>(awk.v_errno->num)));
        if (r == 0) {
            if (!next_input_file()) return;
            continue;
        }
        val_set_num(awk.v_nr, val_num(awk.v_nr) + 1);
        val_set_num(awk.v_fnr, val_num(awk.v_fnr) + 1);
        run_seq(awk.main_seq.first);
        // Depths start at 0, so -1 clears every walk that next or break left behind.
        drop_walks(-1);
        if (awk.stop == STOP_EXIT) return;
        awk.stop = STOP_NONE;
        if (awk.next_file) {
            // nextfile stops the rules like next, then changes the input here. Without the reset
            // each later record would skip a file.
            awk.next_file = false;
            if (!next_input_file()) return;
        }
    }
}

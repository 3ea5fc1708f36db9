/*
 * Turns the text of a condition into a short list of stack instructions and runs that list against
 * a context. parse hands the text to a recursive-descent compiler, which looks at one token at a
 * time and emits operands before their operator, so the list needs no jumps or parentheses. While
 * emitting, the compiler folds constants and tracks how deep the stack can get; evaluate relies on
 * that bound and does no checks of its own. A mistake at any depth is thrown as a Fault, which
 * parse turns into a message with a column.
 */
#include "debug/Expression.h"

#include "debug/Number.h"

#include <cstdio>

#include "debug/DebugInfo.h"

namespace {

// The text is a view into the string being compiled, so a token must not outlive that string.
struct Token {
    enum Kind {
        End, Number, Name, OpenParen, CloseParen, OpenBracket, CloseBracket,
        Plus, Minus, Not, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, And, Or,
    } kind = End;
    size_t position = 0;  // 1-based column
    std::string_view text;
    int64_t value = 0;
};

// Thrown from any depth of the parser and caught in Expression::parse, so the grammar methods need
// no error returns.
struct Fault {
    size_t position;
    std::string message;
};

[[noreturn]] void fail(size_t position, const std::string& message) { throw Fault{position, message}; }

// Digits count as name characters, so a number followed by letters stays one word.
bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@';
}

// Expects `upper` in capitals. The last test requires both to end together: "S" and "SPX" both
// differ from "SP".
bool sameLetters(std::string_view a, const char* upper) {
    size_t i = 0;
    for (; i < a.size() && upper[i]; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return i == a.size() && !upper[i];
}

// Cuts long words to 24 characters so that one huge token cannot swell an error message.
std::string quoted(std::string_view text) {
    constexpr size_t most = 24;
    std::string out(text.substr(0, most));
    if (text.size() > most) out += "...";
    return out;
}

}  // namespace

class ExpressionCompiler {
public:
    ExpressionCompiler(std::string_view text, const Expression::Symbols& symbols, Expression& out)
        : text(text), symbols(symbols), out(out) {}

    void compile() {
        advance();
        if (token.kind == Token::End) fail(1, "the condition is empty");
        parseOr();
        if (token.kind == Token::CloseParen || token.kind == Token::CloseBracket)
            fail(token.position, std::string(token.text) + " closes nothing");
        if (token.kind != Token::End) operatorExpected();
    }

private:
    std::string_view text;
    const Expression::Symbols& symbols;
    Expression& out;
    size_t pos = 0;
    Token token;     // the one being looked at
    Token previous;  // the one before it; End at the start
    int depth = 0;                    // brackets and parentheses open
    // Follows what evaluate's stack will hold after each emitted instruction; emit keeps both up
    // to date.
    int depthNow = 0, deepest = 0;    // values on the evaluation stack

    // ---- tokens ----
    void advance() {
        previous = token;
        token = lex();
    }

    // At the end of the text this gives an End token placed one column past the last character:
    // for "A &&" that is column 5. Each other token moves pos forward or fails, so the parser's
    // loops come to an end.
    Token lex() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
        Token t;
        t.position = pos + 1;
        if (pos >= text.size()) return t;
        const size_t start = pos;
        const char c = text[pos];
        const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
        const auto two = [&](Token::Kind kind) {
            pos += 2;
            t.kind = kind;
        };
        const auto one = [&](Token::Kind kind) {
            pos += 1;
            t.kind = kind;
        };
        // Takes the whole word, bad digits included, so "0x2G" is refused as one number instead of
        // splitting into a number and a name.
        if ((c >= '0' && c <= '9') || c == '$') {
            ++pos;
            while (pos < text.size() && isNameChar(text[pos])) ++pos;
            t.kind = Token::Number;
            t.text = text.substr(start, pos - start);
            t.value = number(t.text, t.position);
            return t;
        }
        // A colon belongs to a name when doubled, as in "::sp" or "scope::label". A single one
        // ends the name and is then refused as an unexpected character.
        if (isNameChar(c) || (c == ':' && next == ':')) {
            while (pos < text.size()) {
                if (isNameChar(text[pos])) ++pos;
                else if (text[pos] == ':' && pos + 1 < text.size() && text[pos + 1] == ':') pos += 2;
                else break;
            }
            t.kind = Token::Name;
            t.text = text.substr(start, pos - start);
            return t;
        }
        switch (c) {
        case '(': one(Token::OpenParen); break;
        case ')': one(Token::CloseParen); break;
        case '[': one(Token::OpenBracket); break;
        case ']': one(Token::CloseBracket); break;
        case '+': one(Token::Plus); break;
        case '-': one(Token::Minus); break;
        case '!':
            if (next == '=') two(Token::NotEqual);
            else one(Token::Not);
            break;
        case '<':
            if (next == '=') two(Token::LessEqual);
            else one(Token::Less);
            break;
        case '>':
            if (next == '=') two(Token::GreaterEqual);
            else one(Token::Greater);
            break;
        case '=':
            if (next != '=') fail(t.position, "= alone is not a comparison: write ==");
            two(Token::Equal);
            break;
        case '&':
            if (next != '&') fail(t.position, "write && for and");
            two(Token::And);
            break;
        case '|':
            if (next != '|') fail(t.position, "write || for or");
            two(Token::Or);
            break;
        default: {
            const unsigned char byte = static_cast<unsigned char>(c);
            char what[40];
            // Bytes outside printable ASCII are shown in hexadecimal, as one byte of a longer
            // encoded character would not print by itself.
            if (byte >= 0x20 && byte < 0x7F) std::snprintf(what, sizeof what, "unexpected character %c", c);
            else std::snprintf(what, sizeof what, "unexpected byte 0x%02X", byte);
            fail(t.position, what);
        }
        }
        t.text = text.substr(start, pos - start);
        return t;
    }

    // A number in the one grammar of the debugger's numbers, up to 32 bits.
    static int64_t number(std::string_view word, size_t position) {
        // The 32-bit limit means a literal always fits in int64_t and is never negative; negative
        // constants come from folded subtractions.
        const number::Reading reading = number::read(word, UINT32_MAX);
        if (!reading) fail(position, reading.problem);
        return static_cast<int64_t>(*reading.value);
    }

    static std::string describe(const Token& t) { return t.kind == Token::End ? "the end" : quoted(t.text); }

    // For "A &&" this says "expected a value after &&"; for "== 3", where nothing came before,
    // "expected a value, found ==".
    [[noreturn]] void valueExpected() const {
        std::string message = "expected a value";
        if (previous.kind != Token::End) message += " after " + describe(previous);
        if (token.kind != Token::End) message += ", found " + describe(token);
        fail(token.position, message);
    }
    // Used when a complete value is followed by something that cannot continue it: "A 5" gives
    // "expected an operator after A, found 5".
    [[noreturn]] void operatorExpected() const {
        fail(token.position, "expected an operator after " + describe(previous) + ", found " + describe(token));
    }

    // ---- grammar, loosest first ----
    void parseOr() {
        parseAnd();
        while (token.kind == Token::Or) {
            advance();
            parseAnd();
            emit(Expression::Op::Or);
        }
    }
    void parseAnd() {
        parseComparison();
        while (token.kind == Token::And) {
            advance();
            parseComparison();
            emit(Expression::Op::And);
        }
    }
    static bool isComparison(Token::Kind k) {
        return k == Token::Equal || k == Token::NotEqual || k == Token::Less || k == Token::LessEqual ||
               k == Token::Greater || k == Token::GreaterEqual;
    }
    void parseComparison() {
        parseSum();
        if (!isComparison(token.kind)) return;
        // Saved because advance replaces the token, while the operator must be emitted after its
        // right operand.
        const Token::Kind kind = token.kind;
        advance();
        parseSum();
        using Op = Expression::Op;
        switch (kind) {
        case Token::Equal: emit(Op::Equal); break;
        case Token::NotEqual: emit(Op::NotEqual); break;
        case Token::Less: emit(Op::Less); break;
        case Token::LessEqual: emit(Op::LessEqual); break;
        case Token::Greater: emit(Op::Greater); break;
        default: emit(Op::GreaterEqual); break;
        }
        if (isComparison(token.kind))
            fail(token.position, "comparisons do not chain: join them with && or ||");
    }
    // Grouping from the left matters for subtraction: 10 - 3 - 2 is (10 - 3) - 2 = 5, not 9.
    void parseSum() {
        parseUnary();
        while (token.kind == Token::Plus || token.kind == Token::Minus) {
            const bool add = token.kind == Token::Plus;
            advance();
            parseUnary();
            emit(add ? Expression::Op::Add : Expression::Op::Subtract);
        }
    }
    // A run of ! is counted rather than recursed into, so its length cannot
    // reach the stack.
    void parseUnary() {
        size_t nots = 0;
        while (token.kind == Token::Not) {
            ++nots;
            advance();
        }
        parsePrimary();
        // An odd run needs one Not. An even run needs two rather than none, because ! also reduces
        // a value to 0 or 1: !!5 is 1, not 5.
        if (nots) emit(Expression::Op::Not);
        if (nots && nots % 2 == 0) emit(Expression::Op::Not);
    }
    void parsePrimary() {
        switch (token.kind) {
        case Token::Number:
            emit(Expression::Op::Constant, token.value);
            advance();
            return;
        case Token::Name:
            name(token);
            advance();
            return;
        case Token::OpenParen:
        case Token::OpenBracket: {
            // A copy, since parsing the inside overwrites the token and the opening position is
            // needed for the messages and for peek.
            const Token open = token;
            const bool bracket = open.kind == Token::OpenBracket;
            // Checked before recursing, so hostile or accidental nesting cannot exhaust the native
            // stack: 32 may be open, the 33rd is refused.
            if (depth >= Expression::maxNesting)
                fail(open.position, "nested more than " + std::to_string(Expression::maxNesting) + " deep");
            ++depth;
            advance();
            parseOr();
            --depth;
            const Token::Kind close = bracket ? Token::CloseBracket : Token::CloseParen;
            if (token.kind != close) {
                const std::string missing = std::string(bracket ? "]" : ")") + " for the " + (bracket ? "[" : "(") +
                                            " at " + std::to_string(open.position);
                if (token.kind == Token::End) fail(token.position, "missing " + missing);
                if (token.kind == Token::CloseParen || token.kind == Token::CloseBracket)
                    fail(token.position, "missing " + missing + ", found " + describe(token));
                // Neither a closer nor the end: a whole expression was read and something else
                // follows, as in "(A 5)", so an operator is what is missing.
                operatorExpected();
            }
            advance();
            // The inner expression has left its address as the top value, which Peek then
            // replaces.
            if (bracket) peek(open.position);
            return;
        }
        default:
            valueExpected();
        }
    }

    // Registers and flags are tried first, in any case, and so hide symbols of the same name. A
    // leading :: stays in the text, which keeps it from matching here and passes it on to the
    // symbol lookup.
    void name(const Token& t) {
        struct Register {
            const char* name;
            Expression::Op op;
            int64_t mask;
        };
        using Op = Expression::Op;
        static const Register registers[] = {
            {"A", Op::A, 0},       {"X", Op::X, 0},       {"Y", Op::Y, 0},       {"SP", Op::SP, 0},
            {"PC", Op::PC, 0},     {"P", Op::P, 0},       {"N", Op::Flag, 0x80}, {"V", Op::Flag, 0x40},
            {"D", Op::Flag, 0x08}, {"I", Op::Flag, 0x04}, {"Z", Op::Flag, 0x02}, {"C", Op::Flag, 0x01},
        };
        for (const Register& r : registers) {
            if (sameLetters(t.text, r.name)) {
                // evaluate fetches the registers only when this is set; without it they would all
                // read as 0.
                out.readsRegisters = true;
                emit(r.op, r.mask);
                return;
            }
        }
        const std::string name(t.text);
        if (!symbols) fail(t.position, "unknown name " + quoted(name) + ": no debug info with symbols is loaded");
        const Expression::SymbolValue v = symbols(name);
        if (!v.found) fail(t.position, v.problem.empty() ? "no symbol " + quoted(name) : v.problem);
        // The symbol becomes a plain constant, so it can be folded and takes part in the address
        // check of peek.
        emit(Expression::Op::Constant, v.value);
    }

    // The address on the stack becomes the byte there. A constant one is
    // checked now, as a mistake there would make the condition meaningless.
    void peek(size_t position) {
        // Looking at the last instruction is enough: an operator would come last if one remained,
        // so a Constant here is the whole address. [$2000 + 2] has already been folded to 0x2002
        // and is refused below.
        const Expression::Instruction& last = out.code.back();
        if (last.op == Expression::Op::Constant) {
            const int64_t a = last.value;
            char text[24];
            std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(a));
            if (a < 0) fail(position, "[" + std::to_string(a) + "]: addresses start at 0");
            if (a > 0xFFFF) fail(position, std::string("[") + text + "]: addresses end at 0xFFFF");
            if (a >= 0x2000 && a <= 0x401F)
                fail(position, std::string("[") + text + "] is a PPU, APU or pad register, which a read would change");
        }
        emit(Expression::Op::Peek);
    }

    // Appends an instruction, folding one whose operands are constants.
    void emit(Expression::Op op, int64_t value = 0) {
        using Op = Expression::Op;
        std::vector<Expression::Instruction>& code = out.code;
        int effect = 0;
        switch (op) {
        case Op::Constant: case Op::A: case Op::X: case Op::Y: case Op::SP: case Op::PC: case Op::P: case Op::Flag:
            effect = 1;
            break;
        case Op::Peek: case Op::Not:
            effect = 0;
            break;
        default:
            effect = -1;
            break;
        }
        // Counted before folding, so the figure may exceed what evaluate really uses but never
        // falls short of it. For 1 + 2 it reaches 2 although one constant is left.
        depthNow += effect;
        if (depthNow > deepest) deepest = depthNow;
        // Each nesting level can keep four left operands waiting: of ||, &&, a comparison and a
        // sum. With 32 groups inside the outermost level that is 4 * 33 + 1 = 133 values, within
        // the 140 of stackSize. A new binary level in the grammar needs that formula raised too.
        // Column 1 is given because no single token is to blame.
        if (deepest > Expression::stackSize) fail(1, "the condition is too complex");

        const size_t n = code.size();
        if (op == Op::Not && n >= 1 && code[n - 1].op == Op::Constant) {
            code[n - 1].value = code[n - 1].value == 0;
            return;
        }
        // Two constants at the end are exactly the two operands, since an operand with operators
        // left in it would end in one. 1 + 2 + A shrinks to 3 A Add, but A + 1 + 2 stays whole,
        // because an Add precedes the 2.
        if (effect == -1 && n >= 2 && code[n - 1].op == Op::Constant && code[n - 2].op == Op::Constant) {
            code[n - 2].value = apply(op, code[n - 2].value, code[n - 1].value);
            code.pop_back();
            return;
        }
        code.push_back({op, value});
    }

public:
    // Shared by folding and evaluate, so a constant part gives the same result whether computed at
    // compile time or at a hit.
    static int64_t apply(Expression::Op op, int64_t a, int64_t b) {
        using Op = Expression::Op;
        switch (op) {
        // Goes through unsigned arithmetic, which wraps, because overflow of signed integers is
        // undefined behaviour.
        case Op::Add: return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
        case Op::Subtract: return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
        case Op::Equal: return a == b;
        case Op::NotEqual: return a != b;
        case Op::Less: return a < b;
        case Op::LessEqual: return a <= b;
        case Op::Greater: return a > b;
        case Op::GreaterEqual: return a >= b;
        case Op::And: return a != 0 && b != 0;
        case Op::Or: return a != 0 || b != 0;
        default: return 0;
        }
    }
};

// The expression is handed over only after compiling to the end; on a fault the half-built one is
// dropped and the result carries just the position and message. Exceptions other than Fault, such
// as one from the symbols callback, pass through to the caller.
Expression::Parsed Expression::parse(std::string_view text, const Symbols& symbols) {
    Parsed result;
    Expression e;
    e.source = std::string(text);
    try {
        ExpressionCompiler(text, symbols, e).compile();
    } catch (const Fault& f) {
        result.position = f.position;
        result.error = "Invalid condition at " + std::to_string(f.position) + ": " + f.message;
        return result;
    }
    result.expression = std::move(e);
    return result;
}

// With A = 2, "A + 1 == 3" runs as A, 1, Add, 3, Equal: the stack goes 2; 2 1; 3; 3 3; 1. The
// array is not bounds-checked, so code must come from the compiler.
int64_t Expression::evaluate(const Context& context) const {
    int64_t stack[stackSize];
    int top = 0;
    // Read once, so all parts of the condition see the same state, and not at all when no register
    // or flag is used.
    const Context::Registers r = readsRegisters ? context.registers() : Context::Registers{};
    for (const Instruction& in : code) {
        switch (in.op) {
        case Op::Constant: stack[top++] = in.value; break;
        case Op::A: stack[top++] = r.a; break;
        case Op::X: stack[top++] = r.x; break;
        case Op::Y: stack[top++] = r.y; break;
        case Op::SP: stack[top++] = r.sp; break;
        case Op::PC: stack[top++] = r.pc; break;
        case Op::P: stack[top++] = r.p; break;
        // The mask picks one bit and the comparison makes it 0 or 1: with P = 0x82, N (0x80) gives
        // 1 and C (0x01) gives 0.
        case Op::Flag: stack[top++] = (r.p & in.value) != 0; break;
        case Op::Peek: {
            uint8_t byte = 0;
            // The cast wraps a computed address: 0x10005 reads 0x0005 and -1 reads 0xFFFF. The
            // byte is cleared again on failure in case the context wrote to it.
            if (!context.peek(static_cast<uint16_t>(stack[top - 1]), byte)) byte = 0;
            stack[top - 1] = byte;
            break;
        }
        case Op::Not: stack[top - 1] = stack[top - 1] == 0; break;
        default:
            // After the decrement, stack[top] is the right operand and stack[top - 1] the left,
            // where the result goes. Swapping them would break subtraction and the order
            // comparisons.
            --top;
            stack[top - 1] = ExpressionCompiler::apply(in.op, stack[top - 1], stack[top]);
            break;
        }
    }
    // An expression that was never compiled has no instructions and gives 0, so it does not hold.
    return top > 0 ? stack[top - 1] : 0;
}

// The returned function keeps a reference to info, which must outlive it. A compiled expression
// does not depend on it, as the values were copied in.
Expression::Symbols Expression::symbolsOf(const DebugInfo& info) {
    return [&info](const std::string& name) {
        SymbolValue v;
        const DebugInfo::Lookup l = info.lookup(name);
        if (l.symbol) {
            v.found = true;
            v.value = l.symbol->value;
        } else {
            v.problem = l.problem;
        }
        return v;
    };
}

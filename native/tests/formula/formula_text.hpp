/*
 * Turns formula text into a FormulaDefinition in four passes: tokenize cuts the string into
 * tokens, Parser builds the node tree from them, assign_ids names the nodes of the finished tree,
 * and collect gathers the property ids it refers to. parse_tree runs the first three and
 * parse_definition adds the last. The passes share no state and hand their results on by value or
 * by reference. Positions are measured once, in the tokenizer; the parser only combines the spans
 * of tokens and child nodes.
 */
#pragma once
// A test-only reader of formula text, so that tables can be written as formulas: precedence
// climbing over the formula grammar, node ids from the tree's shape ("formula.root",
// "formula.root.argument.0.right"), spans in UTF-16 units, dependencies in first-reference order.
// prop("x") becomes a reference to the property with id x (named x); names are not resolved and
// function names are kept as written. Any syntax error throws.
#include <stdexcept>
#include <string>
#include <vector>

#include "services/workspace_formula/records.hpp"

namespace formula_text {

namespace wf = korvel::services::workspace_formula;

// The span is half-open: end is the offset just after the token. A Number carries its value in
// number and leaves text empty. A String holds its content without quotes and with escapes
// resolved, so the length of text says nothing about the width of the span.
struct Token {
    enum Kind { Number, String, True, False, Null, Ident, Op, Punct, End } kind;
    std::string text;  // operator or punctuation spelling, identifier, decoded string
    double number = 0;
    uint64_t start = 0, end = 0;
};

// Scans bytes from left to right and closes the list with exactly one End token. Empty or blank
// input therefore gives End alone, which the parser then rejects because it finds no expression.
inline std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    uint64_t u = 0;  // UTF-16 offset of s[i]
    // Every move goes through here, so the byte index i and the UTF-16 offset u cannot drift
    // apart. Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up adds 2
    // because its character needs a surrogate pair. A two-byte "é" moves i by 2 and u by 1; a
    // four-byte emoji moves i by 4 and u by 2.
    auto advance = [&](size_t n) {
        for (size_t k = 0; k < n; ++k, ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if ((c & 0xC0) != 0x80) u += c >= 0xF0 ? 2 : 1;
        }
    };
    while (i < s.size()) {
        char c = s[i];
        uint64_t start = u;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            advance(1);
            continue;
        }
        Token t{Token::End, "", 0, start, start};
        if (c == '"' || c == '\'') {
            t.kind = Token::String;
            advance(1);
            while (i < s.size() && s[i] != c) {
                // A backslash takes the next byte with it, so an escaped quote does not end the
                // string. Only n and t are translated; any other byte stands for itself. If it is
                // the lead byte of a longer character, the following rounds append the rest.
                if (s[i] == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    advance(2);
                } else {
                    t.text += s[i];
                    advance(1);
                }
            }
            if (i >= s.size()) throw std::runtime_error("unterminated string");
            advance(1);
        } else if (c >= '0' && c <= '9') {
            size_t b = i;
            // A dot belongs to the number only when a digit follows, so "1.5" is one token while
            // "1.abs()" gives 1, a dot and a name. A sign belongs only directly after e or E:
            // "1e-3" is one token, "1-3" is three. Looking at s[i - 1] stays in range because the
            // first character is known to be a digit.
            while (i < s.size() &&
                   (isdigit(static_cast<unsigned char>(s[i])) ||
                    (s[i] == '.' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1]))) ||
                    ((s[i] == 'e' || s[i] == 'E')) ||
                    ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
                advance(1);
            t.kind = Token::Number;
            t.number = std::stod(s.substr(b, i - b));
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            size_t b = i;
            while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$'))
                advance(1);
            t.text = s.substr(b, i - b);
            std::string low;
            for (char ch : t.text) low += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            // The keywords match in any letter case. The word operators are stored in lower case
            // because the parser compares them exactly, while an identifier keeps its spelling.
            if (low == "true")
                t.kind = Token::True;
            else if (low == "false")
                t.kind = Token::False;
            else if (low == "null")
                t.kind = Token::Null;
            else if (low == "and" || low == "or" || low == "not")
                t.kind = Token::Op, t.text = low;
            else
                t.kind = Token::Ident;
        } else {
            // Two-character operators are tried before single ones; otherwise "<=" would be split
            // into "<" and a "=" that no single-character set accepts. At the last byte compare
            // sees only one character and matches none of them. A lone "=", "&" or "|" ends in the
            // throw below.
            static const char* two[] = {"==", "!=", "<=", ">=", "&&", "||"};
            bool found = false;
            for (const char* op : two)
                if (s.compare(i, 2, op) == 0) {
                    t.kind = Token::Op;
                    t.text = op;
                    advance(2);
                    found = true;
                    break;
                }
            if (!found) {
                t.text = std::string(1, c);
                if (std::string("()[],.?:").find(c) != std::string::npos)
                    t.kind = Token::Punct;
                else if (std::string("+-*/%^<>!").find(c) != std::string::npos)
                    t.kind = Token::Op;
                else
                    throw std::runtime_error("unexpected character " + t.text);
                advance(1);
            }
        }
        t.end = u;
        out.push_back(std::move(t));
    }
    // The parser looks at the current token without a bounds check and relies on this sentinel to
    // stop it.
    out.push_back(Token{Token::End, "", 0, u, u});
    return out;
}

// Precedence climbing with one token of lookahead. p_ only moves forward and is never reset, so
// one Parser serves one call of parse().
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    wf::FormulaAstNode parse() {
        auto n = expression(0);
        // expression() stops at the first token it cannot use, so leftovers such as the second
        // number in "1 2" are caught only here.
        if (t_[p_].kind != Token::End) throw std::runtime_error("unexpected token " + t_[p_].text);
        return n;
    }

private:
    // Higher levels bind tighter, and 0 means the token is no binary operator. Two levels are left
    // out because expression() and prefix() use them: 1 for the conditional and 8 for the operand
    // of a unary operator, which puts unary between "*" and "^". "!" and "not" are Op tokens too
    // but get 0 here.
    static int binary_level(const Token& t) {
        if (t.kind != Token::Op) return 0;
        const std::string& s = t.text;
        if (s == "or" || s == "||") return 2;
        if (s == "and" || s == "&&") return 3;
        if (s == "==" || s == "!=") return 4;
        if (s == "<" || s == "<=" || s == ">" || s == ">=") return 5;
        if (s == "+" || s == "-") return 6;
        if (s == "*" || s == "/" || s == "%") return 7;
        if (s == "^") return 9;
        return 0;
    }
    // Expects a spelling that binary_level accepted; whatever is not listed falls through to
    // Power, so a new operator has to be added to both functions.
    static wf::FormulaBinaryOperator binary_operator(const std::string& s) {
        using B = wf::FormulaBinaryOperator;
        if (s == "or" || s == "||") return B::Or;
        if (s == "and" || s == "&&") return B::And;
        if (s == "==") return B::Equal;
        if (s == "!=") return B::NotEqual;
        if (s == "<") return B::LessThan;
        if (s == "<=") return B::LessThanOrEqual;
        if (s == ">") return B::GreaterThan;
        if (s == ">=") return B::GreaterThanOrEqual;
        if (s == "+") return B::Add;
        if (s == "-") return B::Subtract;
        if (s == "*") return B::Multiply;
        if (s == "/") return B::Divide;
        if (s == "%") return B::Modulo;
        return B::Power;
    }
    bool punct(const char* p) const { return t_[p_].kind == Token::Punct && t_[p_].text == p; }
    void expect(const char* p) {
        if (!punct(p)) throw std::runtime_error(std::string("expected ") + p);
        ++p_;
    }
    static wf::FormulaAstNode make(wf::FormulaAstKind kind, uint64_t start, uint64_t end) {
        wf::FormulaAstNode n;
        n.kind = kind;
        n.span = {start, end};
        return n;
    }

    // Reads comma-separated expressions up to the closing token but leaves that token in place,
    // because the callers take its end offset before they consume it. An empty list and one
    // trailing comma are accepted; a leading or doubled comma fails in prefix().
    std::vector<wf::FormulaAstNode> items(const char* close) {
        std::vector<wf::FormulaAstNode> v;
        while (!punct(close)) {
            v.push_back(expression(0));
            if (!punct(",")) break;
            ++p_;
        }
        return v;
    }

    // Shared by f(x) and x.f(). The span runs from the callee's start to end, which is why the
    // method form first moves the callee's start back to the receiver. A prop call is replaced by
    // a childless Property node that keeps the span of the whole call.
    wf::FormulaAstNode call(wf::FormulaAstNode callee, std::vector<wf::FormulaAstNode> args, uint64_t end) {
        auto n = make(wf::FormulaAstKind::Call, callee.span.start, end);
        n.name = callee.name;
        n.children = std::move(args);
        std::string low;
        for (char ch : n.name) low += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        if (low == "prop") {
            if (n.children.size() != 1 || !std::holds_alternative<std::string>(n.children[0].value))
                throw std::runtime_error("prop() takes one text");
            auto p = make(wf::FormulaAstKind::Property, n.span.start, n.span.end);
            p.property_id = p.property_name = std::get<std::string>(n.children[0].value);
            return p;
        }
        return n;
    }

    // Parses what can begin an expression. Holding t by reference across the recursive calls works
    // because the token vector does not change during parsing.
    wf::FormulaAstNode prefix() {
        const Token& t = t_[p_++];
        switch (t.kind) {
            case Token::Number: {
                auto n = make(wf::FormulaAstKind::Literal, t.start, t.end);
                n.value = t.number;
                return n;
            }
            case Token::String: {
                auto n = make(wf::FormulaAstKind::Literal, t.start, t.end);
                n.value = t.text;
                return n;
            }
            case Token::True:
            case Token::False:
            case Token::Null: {
                auto n = make(wf::FormulaAstKind::Literal, t.start, t.end);
                // For null the value stays as make() left it.
                if (t.kind != Token::Null) n.value = t.kind == Token::True;
                return n;
            }
            case Token::Ident: {
                auto n = make(wf::FormulaAstKind::Variable, t.start, t.end);
                n.name = t.text;
                return n;
            }
            case Token::Op: {
                using U = wf::FormulaUnaryOperator;
                if (t.text != "+" && t.text != "-" && t.text != "!" && t.text != "not")
                    throw std::runtime_error("unexpected operator " + t.text);
                // Level 8 lets the operand take in "^" (9) but not "*" (7): "-2 ^ 2" negates the
                // power, while "-a * b" multiplies the negated a. "not" uses the same level, so
                // "not a == b" compares the result of not.
                auto operand = expression(8);
                auto n = make(wf::FormulaAstKind::Unary, t.start, operand.span.end);
                n.unary_operator = t.text == "+" ? U::Positive : t.text == "-" ? U::Negative : U::Not;
                n.children.push_back(std::move(operand));
                return n;
            }
            case Token::Punct:
                if (t.text == "(") {
                    auto inner = expression(0);
                    // Parentheses make no node; they only widen the span of the inner one. The
                    // kind is kept, so "(f)(1)" still has a Variable as its callee.
                    inner.span = {t.start, t_[p_].end};
                    expect(")");
                    return inner;
                }
                if (t.text == "[") {
                    auto n = make(wf::FormulaAstKind::List, t.start, 0);
                    n.children = items("]");
                    n.span.end = t_[p_].end;
                    expect("]");
                    return n;
                }
                break;
            case Token::End:
                break;
        }
        throw std::runtime_error("expected an expression");
    }

    // Parses one operand and then extends it to the right for as long as the next operator has at
    // least level m. Calls and methods are taken at any m, so they bind tightest: "-x.abs()"
    // negates the result of abs.
    wf::FormulaAstNode expression(int m) {
        auto left = prefix();
        while (true) {
            if (punct("(")) {
                // Only a plain name can be called, so "1(2)" and "f(1)(2)" throw.
                if (left.kind != wf::FormulaAstKind::Variable) throw std::runtime_error("invalid callee");
                ++p_;
                auto args = items(")");
                uint64_t end = t_[p_].end;
                expect(")");
                left = call(std::move(left), std::move(args), end);
            } else if (punct(".")) {
                ++p_;
                // Keywords are not Ident tokens, so names such as "not" or "true" cannot be
                // methods.
                if (t_[p_].kind != Token::Ident) throw std::runtime_error("expected a method");
                auto name = make(wf::FormulaAstKind::Variable, t_[p_].start, t_[p_].end);
                name.name = t_[p_++].text;
                expect("(");
                std::vector<wf::FormulaAstNode> args;
                // The receiver becomes the first argument, so "x.f(1)" gives the same tree shape
                // as "f(x, 1)".
                args.push_back(std::move(left));
                for (auto& a : items(")")) args.push_back(std::move(a));
                uint64_t end = t_[p_].end;
                expect(")");
                name.span.start = args[0].span.start;
                left = call(std::move(name), std::move(args), end);
            } else if (punct("?") && m <= 1) {
                ++p_;
                auto yes = expression(0);
                expect(":");
                // Level 1 still admits "?", which makes chains nest to the right: in "a ? b : c ?
                // d : e" the second conditional is the false branch of the first.
                auto no = expression(1);
                auto n = make(wf::FormulaAstKind::Conditional, left.span.start, no.span.end);
                // The condition is stored last, after both branches. assign_ids names the children
                // by these positions, so the two must change together.
                n.children.push_back(std::move(yes));
                n.children.push_back(std::move(no));
                n.children.push_back(std::move(left));
                left = std::move(n);
            } else if (int level = binary_level(t_[p_]); level && level >= m) {
                std::string op = t_[p_++].text;
                // Asking for level + 1 on the right makes operators group to the left: in "a - b -
                // c" the right side of the first "-" stops at the second. "^" asks for its own
                // level instead, so "2 ^ 3 ^ 2" becomes 2 ^ (3 ^ 2).
                auto right = expression(op == "^" ? 9 : level + 1);
                auto n = make(wf::FormulaAstKind::Binary, left.span.start, right.span.end);
                n.binary_operator = binary_operator(op);
                n.children.push_back(std::move(left));
                n.children.push_back(std::move(right));
                left = std::move(n);
            } else {
                return left;
            }
        }
    }

    std::vector<Token> t_;
    size_t p_ = 0;
};

// Needs the finished tree, since an id is built from the parent's id and the child's position.
// Every id in the subtree is overwritten.
inline void assign_ids(wf::FormulaAstNode& n, const std::string& id) {
    n.id = id;
    using K = wf::FormulaAstKind;
    for (size_t i = 0; i < n.children.size(); ++i) {
        std::string seg;
        switch (n.kind) {
            case K::List:
                seg = "item." + std::to_string(i);
                break;
            case K::Call:
                seg = "argument." + std::to_string(i);
                break;
            case K::Unary:
                seg = "operand";
                break;
            case K::Binary:
                seg = i == 0 ? "left" : "right";
                break;
            case K::Conditional:
                seg = i == 0 ? "true" : i == 1 ? "false" : "condition";
                break;
            default:
                break;
        }
        assign_ids(n.children[i], id + "." + seg);
    }
}

// Appends to deps and skips ids already there, so the first occurrence fixes the order.
inline void collect(const wf::FormulaAstNode& n, std::vector<std::string>& deps) {
    if (n.kind == wf::FormulaAstKind::Property) {
        if (std::find(deps.begin(), deps.end(), n.property_id) == deps.end()) deps.push_back(n.property_id);
        return;
    }
    // Child order would visit the branches before the condition. For "prop('A') ? prop('B') :
    // prop('C')" this order gives A, B, C as written, where the plain loop would give B, C, A.
    if (n.kind == wf::FormulaAstKind::Conditional) {
        collect(n.condition(), deps);
        collect(n.when_true(), deps);
        collect(n.when_false(), deps);
        return;
    }
    for (const auto& c : n.children) collect(c, deps);
}

inline wf::FormulaAstNode parse_tree(const std::string& source) {
    auto tree = Parser(tokenize(source)).parse();
    assign_ids(tree, "formula.root");
    return tree;
}

// A definition of `source` (version 1, output type unknown, no layout).
inline wf::FormulaDefinition parse_definition(const std::string& source) {
    wf::FormulaDefinition d;
    d.source = source;
    d.ast = parse_tree(source);
    // Reads the tree stored just above, so it has to come after the assignment to d.ast.
    collect(d.ast, d.dependencies);
    return d;
}

}  // namespace formula_text

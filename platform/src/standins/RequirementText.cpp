#include "platform/standins/RequirementText.h"

#include <cctype>
#include <set>

namespace platform::requirement {

namespace {

enum class TokenKind { WORD, STRING, SYMBOL };

struct Token {
    TokenKind kind;
    std::string text;
};

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
}

bool IsSymbolChar(char c) {
    return c == '[' || c == ']' || c == '=' || c == '(' || c == ')' || c == '!' || c == '*';
}

bool ReadQuoted(const std::string& text, std::size_t& pos, std::string& value) {
    ++pos;  // opening quote
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
            return true;
        }
        if (c == '\\') {
            if (pos == text.size()) {
                return false;
            }
            value += text[pos++];
        } else {
            value += c;
        }
    }
    return false;
}

bool Tokenize(const std::string& text, std::vector<Token>& tokens) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++pos;
        } else if (c == '"') {
            Token token{TokenKind::STRING, {}};
            if (!ReadQuoted(text, pos, token.text)) {
                return false;
            }
            tokens.push_back(token);
        } else if (IsSymbolChar(c)) {
            tokens.push_back({TokenKind::SYMBOL, std::string(1, c)});
            ++pos;
        } else if (IsWordChar(c)) {
            const std::size_t start = pos;
            while (pos < text.size() && IsWordChar(text[pos])) {
                ++pos;
            }
            tokens.push_back({TokenKind::WORD, text.substr(start, pos - start)});
        } else {
            return false;
        }
    }
    return true;
}

// Walks the tokens clause by clause.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    CodeSigningStatus Run(ParsedRequirement& parsed) {
        if (tokens_.empty()) {
            return codesign::REQUIREMENT_INVALID;
        }
        for (;;) {
            const CodeSigningStatus status = Clause(parsed);
            if (status != codesign::SUCCESS) {
                return status;
            }
            if (AtEnd()) {
                return codesign::SUCCESS;
            }
            if (!Accept(TokenKind::WORD, "and")) {
                return IsWord("or") ? codesign::REQUIREMENT_UNSUPPORTED : codesign::REQUIREMENT_INVALID;
            }
        }
    }

private:
    CodeSigningStatus Clause(ParsedRequirement& parsed) {
        if (Accept(TokenKind::WORD, "anchor")) {
            if (!Accept(TokenKind::WORD, "apple")) {
                return KnownOrInvalid();
            }
            if (!Accept(TokenKind::WORD, "generic")) {
                return AtEnd() || IsWord("and") || IsWord("or") ? codesign::REQUIREMENT_UNSUPPORTED
                                                                : codesign::REQUIREMENT_INVALID;
            }
            parsed.anchorTrusted = true;
            return codesign::SUCCESS;
        }
        if (Accept(TokenKind::WORD, "certificate") || Accept(TokenKind::WORD, "cert")) {
            return LeafUnitClause(parsed);
        }
        return KnownOrInvalid();
    }

    CodeSigningStatus LeafUnitClause(ParsedRequirement& parsed) {
        if (!Accept(TokenKind::WORD, "leaf")) {
            return KnownOrInvalid();
        }
        if (!Accept(TokenKind::SYMBOL, "[")) {
            return KnownOrInvalid();
        }
        if (!Accept(TokenKind::WORD, "subject.OU")) {
            return KnownOrInvalid();
        }
        if (!Accept(TokenKind::SYMBOL, "]") || !Accept(TokenKind::SYMBOL, "=")) {
            return codesign::REQUIREMENT_INVALID;
        }
        if (AtEnd() || tokens_[pos_].kind == TokenKind::SYMBOL) {
            return codesign::REQUIREMENT_INVALID;
        }
        parsed.leafSubjectUnits.push_back(tokens_[pos_++].text);
        return codesign::SUCCESS;
    }

    // A word of the wider requirement language is understood but not evaluated here.
    CodeSigningStatus KnownOrInvalid() const {
        static const std::set<std::string> knownWords = {
            "anchor",    "apple",      "generic",       "trusted",     "certificate", "cert",      "leaf",
            "root",      "identifier", "info",          "entitlement", "cdhash",      "platform",  "notarized",
            "legacy",    "or",         "not",           "exists",      "subject.CN",  "subject.O", "subject.C",
            "subject.L", "subject.ST", "subject.email", "(",           "!",           "*"};
        if (!AtEnd() && knownWords.count(tokens_[pos_].text) != 0) {
            return codesign::REQUIREMENT_UNSUPPORTED;
        }
        return codesign::REQUIREMENT_INVALID;
    }

    bool AtEnd() const { return pos_ >= tokens_.size(); }

    bool IsWord(const char* word) const {
        return !AtEnd() && tokens_[pos_].kind == TokenKind::WORD && tokens_[pos_].text == word;
    }

    bool Accept(TokenKind kind, const char* text) {
        if (AtEnd() || tokens_[pos_].kind != kind || tokens_[pos_].text != text) {
            return false;
        }
        ++pos_;
        return true;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

CodeSigningStatus Parse(const std::string& text, ParsedRequirement& parsed) {
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens)) {
        return codesign::REQUIREMENT_INVALID;
    }
    ParsedRequirement result;
    const CodeSigningStatus status = Parser(std::move(tokens)).Run(result);
    if (status == codesign::SUCCESS) {
        parsed = std::move(result);
    }
    return status;
}

}  // namespace platform::requirement

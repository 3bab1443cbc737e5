#include "ostrel/vault/vault_format.hpp"

#include "ostrel/json_events.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace ostrel::vault {

namespace {

// An unsigned 32-bit integer written as plain decimal digits (the reader has already checked the
// JSON number grammar, so only a sign, fraction or exponent and the range remain to refuse).
bool read_u32(const char* s, std::size_t n, std::uint32_t& out) {
    if (n == 0 || n > 10) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

enum class Scalar { Null, Bool, Number, String };

// What both readers share: the value of an unknown member is skipped whole, however deep, and each
// known key is taken once. While skipping() a reader leaves every event alone.
class MemberReader : public JsonEvents {
protected:
    static constexpr int kUnknown = -1;

    bool skipping() const { return skip_ != 0; }
    // The container just opened is an unknown member's value.
    void skip_container() { skip_ = 1; }
    // A bracket inside a skipped value: true when it was one (an opening one goes a level deeper, a
    // closing one comes a level back up).
    bool skipped_open() {
        if (!skip_) return false;
        ++skip_;
        return true;
    }
    bool skipped_close() {
        if (!skip_) return false;
        --skip_;
        return true;
    }

    // The member named `k`: field_ becomes its index in `names`, or kUnknown. False for a known
    // key given twice (its bit in `seen`).
    template <std::size_t N>
    bool take_key(const std::array<std::string_view, N>& names, std::string_view k, unsigned& seen) {
        field_ = kUnknown;
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] != k) continue;
            const unsigned bit = 1u << i;
            if (seen & bit) return false;
            seen |= bit;
            field_ = static_cast<int>(i);
        }
        return true;
    }

    int field_ = kUnknown;

private:
    std::size_t skip_ = 0;
};

// Reads an envelope from the JSON tokens.
class EnvelopeReader final : public MemberReader {
public:
    Envelope envelope;

    bool null() override { return scalar(Scalar::Null, nullptr, 0); }
    bool boolean(bool) override { return scalar(Scalar::Bool, nullptr, 0); }
    bool number(std::string_view t) override { return scalar(Scalar::Number, t.data(), t.size()); }
    bool string_part(std::string_view part) override {
        if (!skipping()) text_.append(part);
        return true;
    }
    bool string_end(std::string_view last) override {
        if (skipping()) return true;
        text_.append(last);
        bool ok = scalar(Scalar::String, text_.data(), text_.size());
        text_.clear();
        return ok;
    }
    bool begin_object() override { return start(true); }
    bool begin_array() override { return start(false); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(std::string_view k) override {
        if (skipping()) return true;
        if (level_ == kEnvelope) return take_key(kEnvelopeKeys, k, seen_envelope_);
        return take_key(kKdfKeys, k, seen_kdf_);
    }

private:
    static constexpr int kBefore = 0, kEnvelope = 1, kKdf = 2, kAfter = 3;
    static constexpr std::array<std::string_view, 5> kEnvelopeKeys{"magic", "version", "kdf", "nonce_hex",
                                                                   "ciphertext_hex"};
    static constexpr std::array<std::string_view, 5> kKdfKeys{"algorithm", "m_cost_kib", "t_cost", "p_cost",
                                                              "salt_hex"};

    bool scalar(Scalar kind, const char* s, std::size_t n) {
        if (skipping()) return true;
        if (level_ != kEnvelope && level_ != kKdf) return false;
        int f = std::exchange(field_, kUnknown);
        if (f == kUnknown) return true;
        if (level_ == kEnvelope) {
            switch (f) {
                case 0: return text(kind, s, n, envelope.magic);
                case 1: return kind == Scalar::Number && read_u32(s, n, envelope.version);
                case 2: return false;  // kdf must be an object
                case 3: return text(kind, s, n, envelope.nonce_hex);
                default: return text(kind, s, n, envelope.ciphertext_hex);
            }
        }
        switch (f) {
            case 0: return text(kind, s, n, envelope.kdf.algorithm);
            case 1: return kind == Scalar::Number && read_u32(s, n, envelope.kdf.m_cost_kib);
            case 2: return kind == Scalar::Number && read_u32(s, n, envelope.kdf.t_cost);
            case 3: return kind == Scalar::Number && read_u32(s, n, envelope.kdf.p_cost);
            default: return text(kind, s, n, envelope.kdf.salt_hex);
        }
    }

    static bool text(Scalar kind, const char* s, std::size_t n, std::string& out) {
        if (kind != Scalar::String) return false;
        out.assign(s, n);
        return true;
    }

    bool start(bool object) {
        if (skipped_open()) return true;
        if (level_ == kBefore) {
            if (!object) return false;
            level_ = kEnvelope;
            return true;
        }
        if (level_ == kAfter) return false;
        int f = std::exchange(field_, kUnknown);
        if (f == kUnknown) {
            skip_container();
            return true;
        }
        if (level_ == kEnvelope && f == 2 && object) {
            level_ = kKdf;
            return true;
        }
        return false;
    }

    bool end() {
        if (skipped_close()) return true;
        if (level_ == kKdf) {
            if (seen_kdf_ != 0x1f) return false;
            level_ = kEnvelope;
            return true;
        }
        if (level_ == kEnvelope) {
            if (seen_envelope_ != 0x1f) return false;
            level_ = kAfter;
            return true;
        }
        return false;
    }

    int level_ = kBefore;
    unsigned seen_envelope_ = 0;
    unsigned seen_kdf_ = 0;
    std::string text_;
};

// Reads the entries map from the JSON tokens, the parts of each text straight into its wiping
// buffer.
class EntriesReader final : public MemberReader {
public:
    CredentialMap entries;

    bool null() override { return scalar(false); }
    bool boolean(bool) override { return scalar(false); }
    bool number(std::string_view) override { return scalar(false); }
    bool string_part(std::string_view part) override { return text(part); }
    bool string_end(std::string_view last) override { return text(last) && scalar(true); }
    bool begin_object() override { return start(true); }
    bool begin_array() override { return start(false); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(std::string_view k) override {
        if (skipping()) return true;
        if (level_ == kMap) {
            key_.assign(k);
            return true;
        }
        static constexpr std::array<std::string_view, 4> kNames{"id", "name", "username", "secret"};
        return take_key(kNames, k, seen_);
    }

private:
    static constexpr int kBefore = 0, kMap = 1, kEntry = 2, kAfter = 3;

    // A part of a string value: appended to the member's text (checks wait for the whole value).
    bool text(std::string_view part) {
        if (skipping() || level_ != kEntry) return true;
        switch (field_) {
            case kUnknown: break;
            case 0: entry_.id.append(part); break;
            case 1: entry_.name.append(part); break;
            case 2: entry_.username.append(part); break;
            default: entry_.secret.append(part); break;
        }
        return true;
    }

    bool scalar(bool is_string) {
        if (skipping()) return true;
        if (level_ != kEntry) return false;  // the root and each entry must be objects
        int f = std::exchange(field_, kUnknown);
        return f == kUnknown || is_string;
    }

    bool start(bool object) {
        if (skipped_open()) return true;
        if (level_ == kBefore || level_ == kMap) {
            if (!object) return false;
            ++level_;
            return true;
        }
        if (level_ == kEntry && field_ == kUnknown) {
            skip_container();
            return true;
        }
        return false;
    }

    bool end() {
        if (skipped_close()) return true;
        if (level_ == kEntry) {
            if (seen_ != 0xf) return false;
            entries.insert_or_assign(std::move(key_), std::move(entry_));
            entry_ = CredentialEntry{};
            key_.clear();
            seen_ = 0;
            level_ = kMap;
            return true;
        }
        if (level_ == kMap) {
            level_ = kAfter;
            return true;
        }
        return false;
    }

    int level_ = kBefore;
    unsigned seen_ = 0;
    std::string key_;
    CredentialEntry entry_;
};

// One JSON value read whole, with nothing but whitespace after it.
bool read_whole_json(std::string_view bytes, JsonEvents& handler) {
    JsonEventsResult r = read_json_events(bytes, handler);
    if (r.outcome != JsonEventsResult::Outcome::Done) return false;
    return bytes.find_first_not_of(" \t\r\n", r.offset) == std::string_view::npos;
}

// A JSON string in the writer's standard form, straight into a wiping buffer: the quotation mark
// and the backslash escaped, the control characters as \b \t \n \f \r or \u00XX, every other byte as
// it stands.
void put_string(SecretBuffer& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && c != '"' && c != '\\') {
            out.push_back(c);
            continue;
        }
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default: out.append({"u00", 3}); out.push_back(kHex[b >> 4]); out.push_back(kHex[b & 0xF]); break;
        }
    }
    out.push_back('"');
}

}  // namespace

std::string write_envelope(const Envelope& e) {
    nlohmann::ordered_json kdf = nlohmann::ordered_json::object();
    kdf["algorithm"] = e.kdf.algorithm;
    kdf["m_cost_kib"] = e.kdf.m_cost_kib;
    kdf["t_cost"] = e.kdf.t_cost;
    kdf["p_cost"] = e.kdf.p_cost;
    kdf["salt_hex"] = e.kdf.salt_hex;
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["magic"] = e.magic;
    root["version"] = e.version;
    root["kdf"] = std::move(kdf);
    root["nonce_hex"] = e.nonce_hex;
    root["ciphertext_hex"] = e.ciphertext_hex;
    return root.dump(2);
}

std::optional<Envelope> read_envelope(std::string_view bytes) {
    EnvelopeReader handler;
    if (!read_whole_json(bytes, handler)) return std::nullopt;
    return std::move(handler.envelope);
}

SecretBuffer write_vault_entries(const CredentialMap& entries) {
    SecretBuffer out;
    std::size_t estimate = 2;
    for (const auto& [key, e] : entries)
        estimate += key.size() + e.id.size() + e.name.size() + e.username.size() + e.secret.size() + 64;
    out.reserve(estimate + estimate / 4);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, e] : entries) {
        if (!first) out.push_back(',');
        first = false;
        put_string(out, key);
        out.append(":{\"id\":");
        put_string(out, e.id);
        out.append(",\"name\":");
        put_string(out, e.name.view());
        out.append(",\"username\":");
        put_string(out, e.username.view());
        out.append(",\"secret\":");
        put_string(out, e.secret.view());
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

std::optional<CredentialMap> parse_vault_entries(SecretBuffer& plaintext) {
    EntriesReader handler;
    bool ok = read_whole_json(plaintext.view(), handler);
    plaintext.clear();
    if (!ok) return std::nullopt;  // handler's entries are wiped as it goes
    return std::move(handler.entries);
}

}  // namespace ostrel::vault

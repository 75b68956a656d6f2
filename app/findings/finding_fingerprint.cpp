/*
 * Reduces a finding to the SHA-256 digest of a canonical JSON text, so that equal content gives an
 * equal fingerprint. finding_fingerprint writes that text member by member, taking the owner part
 * from append_subject and the evidence of field conflicts from evidence. person_subject chooses
 * how a person is identified and falls back on person_core_digest. source_record_finding_context
 * makes the hidden marker that a caller can store as normalised value, through which the source
 * row enters the evidence.
 */
#include "app/findings/finding_fingerprint.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/bounded_json.h"
#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

using json = nlohmann::json;

template <typename T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The text form of a JSON member of a field-conflict entry (texts as they are, null as empty).
std::string member_text(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  // Numbers, arrays and objects: the canonical form keeps the spacing of the stored text out of
  // the evidence.
  return canonical_json(value);
}

// An absent text becomes null and an empty one "", so the two give different digests.
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_optional(std::string& out, const std::optional<std::int64_t>& number) {
  out += number ? std::to_string(*number) : std::string("null");
}

// The canonical JSON of the owner identity (finding_fingerprint.h), members in their sorted order.
void append_subject(std::string& out, const FindingSubject& subject) {
  // There is one overload per alternative and no catch-all, so a new kind of subject does not
  // compile until its JSON is written here. The member names differ between the kinds, which keeps
  // a person and a source row with the same education_id apart.
  struct Visitor {
    std::string& out;
    void operator()(const MissingSubject&) const { out += R"({"missing":true})"; }
    void operator()(const EducationIdSubject& s) const {
      out += R"({"education_id":)";
      append_json_string(out, s.education_id);
      out += '}';
    }
    void operator()(const PersonCoreSubject& s) const {
      out += R"({"core":)";
      append_json_string(out, s.core);
      out += R"(,"row_id":)";
      out += std::to_string(s.row_id);
      out += '}';
    }
    void operator()(const SourceRowSubject& s) const {
      out += R"({"education_id":)";
      append_optional(out, s.education_id);
      out += R"(,"external_key":)";
      append_optional(out, s.external_key);
      out += R"(,"row_index":)";
      append_optional(out, s.row_index);
      out += R"(,"source_key":)";
      append_json_string(out, s.source_key);
      out += '}';
    }
    void operator()(const EntityIdSubject& s) const {
      out += R"({"entity_id":)";
      append_optional(out, s.entity_id);
      out += '}';
    }
  };
  std::visit(Visitor{out}, subject);
}

json evidence(std::string_view check_key, const std::optional<std::string>& raw_value,
              const std::optional<std::string>& normalized_value) {
  if (!check_key.starts_with("field_conflict_")) {
    return {{"raw", optional_json(raw_value)}, {"normalized", optional_json(normalized_value)}};
  }
  // Without a raw value this is a JSON null, which fails the array test below just as a discarded
  // document does.
  const json parsed = raw_value ? parse_bounded_json(*raw_value, OnBadJson::discard) : json();
  std::vector<std::pair<std::string, std::string>> entries;
  if (parsed.is_array()) {
    for (const json& element : parsed) {
      if (!element.is_object()) continue;
      const auto source = element.find("source");
      const auto normalized = element.find("normalized");
      // Blanks at the ends and letter case do not count: " KISS " and "kiss" both become "kiss",
      // so such a change keeps the decision.
      entries.emplace_back(
          source == element.end() ? std::string() : member_text(*source),
          normalized == element.end() ? std::string() : case_fold(trim_space(member_text(*normalized))));
    }
  }
  // Sorting makes the order of the stored array irrelevant: sources b, a and a, b give the same
  // evidence. Equal pairs are kept, so two equal entries differ from one.
  std::sort(entries.begin(), entries.end());  // byte order of UTF-8 is code-point order
  json out = json::array();
  for (auto& [source, normalized] : entries) out.push_back({{"source", source}, {"normalized", normalized}});
  return out;
}

}  // namespace

FindingSubject person_subject(const PersonIdentity& person) {
  if (person.education_id) {
    const std::string_view trimmed = trim_space(*person.education_id);
    // An identifier made of blanks counts as none. The row id in the fallback keeps two people
    // with the same names and birth date apart.
    if (!trimmed.empty()) return EducationIdSubject{std::string(trimmed)};
  }
  return PersonCoreSubject{person.id, person_core_digest(person)};
}

std::string person_core_digest(const PersonIdentity& person) {
  json core = {{"full_name", optional_json(person.full_name)},
               {"mother_name", optional_json(person.mother_name)},
               {"birth_date", person.birth_date ? json(date_text(*person.birth_date)) : json(nullptr)}};
  if (person.job_title) core["job_title"] = optional_json(*person.job_title);
  return canonical_json_sha256(core);
}

std::string finding_evidence_json(std::string_view check_key, const std::optional<std::string>& raw_value,
                                  const std::optional<std::string>& normalized_value) {
  return canonical_json(evidence(check_key, raw_value, normalized_value));
}

std::string finding_fingerprint(const FingerprintFields& fields) {
  // The canonical JSON written straight, members in their sorted order: every finding of a regeneration
  // is fingerprinted twice (the decisions before, the new finding after), and building a JSON document
  // for each cost more than the digest.
  std::string out = R"({"entity_type":)";
  append_json_string(out, fields.entity_type);
  out += R"(,"evidence":)";
  // Both branches must give the bytes finding_evidence_json gives for the same values. The plain
  // case is short enough to write here, "normalized" before "raw"; a conflict has to be parsed and
  // sorted first.
  if (fields.check_key.starts_with("field_conflict_")) {
    out += canonical_json(evidence(fields.check_key, fields.raw_value, fields.normalized_value));
  } else {
    out += R"({"normalized":)";
    append_optional(out, fields.normalized_value);
    out += R"(,"raw":)";
    append_optional(out, fields.raw_value);
    out += '}';
  }
  out += R"(,"field":)";
  append_optional(out, fields.field_name);
  out += R"(,"rule":)";
  append_json_string(out, fields.check_key);
  out += R"(,"subject":)";
  append_subject(out, fields.subject);
  out += R"(,"workspace":)";
  out += std::to_string(fields.workspace);
  out += '}';
  // For workspace 3, a vanished student, rule r, raw value x and no other value, the text hashed
  // is
  // {"entity_type":"student","evidence":{"normalized":null,"raw":"x"},"field":null,"rule":"r","subject":{"missing":true},"workspace":3}.
  return sha256_hex(out);
}

std::string internal_finding_context(std::string_view text) {
  std::string out(FINDING_CONTEXT_PREFIX);
  out.append(text);
  return out;
}

bool is_internal_finding_context(std::optional<std::string_view> text) {
  return text && !text->empty() && text->starts_with(FINDING_CONTEXT_PREFIX);
}

std::string source_record_finding_context(const SourceRowIdentity& row) {
  // The row's database id is left out, so a row imported again with the same keys, index and
  // stored text keeps its context. raw_data_json goes in unparsed, so even a change of spacing in
  // it gives another context.
  const json payload = {{"external_key", optional_json(row.external_key)},
                        {"education_id", optional_json(row.education_id)},
                        {"row_index", optional_json(row.row_index)},
                        {"row", row.raw_data_json}};
  return internal_finding_context(canonical_json_sha256(payload));
}

}  // namespace dorvas

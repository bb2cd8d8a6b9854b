#pragma once
// Request bodies that several end-to-end suites send: multipart forms and the two posts
// that store a note of the editor's kind.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv_test {

struct FormPart {
  std::string name;
  std::string body;
  std::optional<std::string> file_name;  // set: a file part (application/octet-stream)
};

// A multipart/form-data body of `parts` with `boundary`.
inline std::string multipart_body(const std::vector<FormPart>& parts, std::string_view boundary) {
  const std::string dashes = "--" + std::string(boundary);
  std::string out;
  for (const FormPart& p : parts) {
    out += dashes + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file_name) out += "; filename=\"" + *p.file_name + "\"";
    out += "\r\n";
    if (p.file_name) out += "Content-Type: application/octet-stream\r\n";
    out += "\r\n" + p.body + "\r\n";
  }
  return out + dashes + "--\r\n";
}

// A paragraph node holding `text`.
inline nlohmann::json paragraph(const std::string& text) {
  return nlohmann::json{{"type", "paragraph"},
                        {"content", {{{"type", "text"}, {"text", text}}}}};
}

// A paragraph holding one note link to `note_id`, titled "to <note_id>".
inline nlohmann::json note_link(const std::string& note_id) {
  return nlohmann::json{
      {"type", "paragraph"},
      {"content",
       {{{"type", "kivora_item"}, {"attrs", {{"itemid", note_id}, {"title", "to " + note_id}}}}}}};
}

// The two request bodies that store a "kivx" note whose body shows `blocks` in order, all
// created at time 1: first post `blocks` to /note/block/post, then `note` to /note/post.
struct KivxNote {
  nlohmann::json blocks;
  nlohmann::json note;
};
inline KivxNote kivx_note(const std::string& id, const std::string& title,
                          const std::vector<nlohmann::json>& nodes) {
  nlohmann::json items = nlohmann::json::array();
  nlohmann::json body = nlohmann::json::array();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string bid = id + "b" + std::to_string(i);
    items.push_back({{"id", bid}, {"create_at", 1}, {"category", "kivx"}, {"data", nodes[i]}});
    body.push_back({{"bid", bid + "@1"}, {"indent", 0}});
  }
  nlohmann::json doc = {{"id", id},
                        {"create_at", 1},
                        {"title", title},
                        {"category", "kivx"},
                        {"data", {{"ver", 1}, {"body", body}}}};
  return {{{"items", items}}, {{"items", {doc}}}};
}

}  // namespace kiv_test

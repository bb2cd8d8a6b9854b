/*
 * Pins down how path, query and JSON body values are extracted, checked and refused, by serving
 * requests through a small router and comparing whole replies. Record types describe their fields
 * and rules in a schema; the handlers take validated wrappers around those records and echo what
 * arrived. The run helper builds one service for a list of cases and gives each case its own body
 * object, so reads can be counted. The nanoid check is also called directly, without a request.
 * Replies are compared as exact strings, so a change of wording, member order or number format
 * fails a case.
 */
#include "kit/validate.hpp"

#include <gtest/gtest.h>

#include "kit/response.hpp"
#include "web/router.hpp"
#include "web/testing.hpp"

namespace tpls::validate {
namespace {

TEST(Nanoid, AcceptsSixteenToThirtyTwoBytesOfWordCharacters) {
  // Length is counted in bytes, but the character rule works on Unicode characters: six Chinese
  // characters make 18 bytes and pass, eleven make 33 and fail. The refused separators sit in
  // 17-byte ids, so only the character can be the cause. The same holds for the \xff and
  // superscript entries, both 17 bytes long.
  struct {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(16, 'a'), true},
      {std::string(32, 'Z'), true},
      {std::string(15, 'a'), false},
      {std::string(33, 'a'), false},
      {"", false},
      {"abcdefgh_ijklmnop", true},
      {"abcdefgh-ijklmnop", false},
      {"abcdefgh.ijklmnop", false},
      {"abcdefgh ijklmnop", false},
      {"abcdefgh/ijklmnop", false},
      {"中文中文中文", true},                // 18 bytes
      {"中文中文中文中文中文中", false},     // 33 bytes
      {"абвгдеёжзийклмно", true},            // 16 Cyrillic letters, 32 bytes
      {std::string(16, 'a') + "\n", false},  // no trailing line break
      {"١٢٣٤٥٦٧٨٩٠١٢٣٤٥٦", true},            // Arabic-Indic digits (Nd)
      {"abcdefghijklmno\u0301", true},       // a combining mark
      {"abcdefghijklmn\u200dx", true},       // zero-width joiner
      {"abcdefghijklmnop\xff", false},       // not UTF-8
      {"abcdefghijklmno\u00b2", false},      // superscript two is No, not Nd
  };
  for (const auto& c : cases) {
    // An empty result means the id was accepted, hence the negation when it is compared with ok.
    auto e = nanoid(c.id);
    EXPECT_EQ(!e.has_value(), c.ok) << c.id;
    if (e) {
      EXPECT_EQ(e->code, "无效的ID参数");
      // Called directly, the check sets neither message nor params. In the replies further down,
      // the same code arrives with the offending value under params.
      EXPECT_FALSE(e->message);
      EXPECT_TRUE(e->params.empty());
    }
  }
}

TEST(Nanoid, GeneratedIdsPass) {
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(nanoid("1a2B3c4D5e6F7g8H"));
}

// ---- records and handlers for the extractors -------------------------------------------

struct ZoneParam {
  std::string zone_id;
  // The schema is built on the first call and then shared, so returning a reference is valid after
  // the call ends.
  static const Schema<ZoneParam>& schema() {
    static const auto s = Schema<ZoneParam>().field("zone_id", &ZoneParam::zone_id, id());
    return s;
  }
};

// Both members are optional, so an absent parameter leaves nullopt and is not an error. The range
// rule on size lets an absent value pass too: a request with no query string gets an empty object
// back.
struct ListQuery {
  std::optional<std::string> cursor;
  std::optional<uint32_t> size;
  static const Schema<ListQuery>& schema() {
    static const auto s = Schema<ListQuery>()
                              .field("cursor", &ListQuery::cursor)
                              .field("size", &ListQuery::size, range(1, 100));
    return s;
  }
};

// The member is a plain string, which makes the parameter required. Leaving it out fails while the
// query is being read, with a "missing field" message, and not as a rule failure listed under
// "fields".
struct NeedQuery {
  std::string id;
  static const Schema<NeedQuery>& schema() {
    // The qualifier is needed: inside this struct a bare id names the data member, which hides the
    // rule function of the same name.
    static const auto s = Schema<NeedQuery>().field("id", &NeedQuery::id, validate::id());
    return s;
  }
};

// A body may be an object or an array. In an array the elements are taken in the order name,
// parent, tags, so reordering the fields would change what ["ab","abcdefghijklmnop",["a","b"]]
// means. The length rule counts characters for name and elements for tags.
struct CreateForm {
  std::string name;
  std::optional<std::string> parent;
  std::vector<std::string> tags;
  static const Schema<CreateForm>& schema() {
    static const auto s = Schema<CreateForm>()
                              .field("name", &CreateForm::name, length(1, 4),
                                     check([](const std::string& v) -> std::optional<FieldError> {
                                       // Returning nullopt means the rule passed. A failing length
                                       // rule does not stop this one: "a b c" has five characters
                                       // and spaces, so the reply lists length first and no_space
                                       // second.
                                       if (v.find(' ') == std::string::npos) return std::nullopt;
                                       return FieldError{"no_space", "blank", {}};
                                     }))
                              .field("parent", &CreateForm::parent, id())
                              .field("tags", &CreateForm::tags, length(1, 2));
    return s;
  }
};

web::asio::awaitable<response::ApiReply<std::string>> on_path(ValidatedPath<ZoneParam> p) {
  co_return p->zone_id;
}
// Copies just the parameters that are present, so the reply tells an absent value from a supplied
// one.
web::asio::awaitable<response::ApiReply<nlohmann::json>> on_query(ValidatedQuery<ListQuery> q) {
  nlohmann::json out = nlohmann::json::object();
  if (q->cursor) out["cursor"] = *q->cursor;
  if (q->size) out["size"] = *q->size;
  co_return out;
}
web::asio::awaitable<response::ApiReply<std::string>> on_need(ValidatedQuery<NeedQuery> q) {
  co_return q->id;
}
// The path parameter is declared before the body. The last case of StepsRunInOrder relies on the
// zone being checked first: a bad zone is answered with zero body reads. The result joins zone,
// name, parent or "-", and the tag count, as in "abcdefghijklmnop:ab:-:1".
web::asio::awaitable<response::ApiReply<std::string>> on_body(ValidatedPath<ZoneParam> p,
                                                              ValidatedJsonBody<CreateForm> b) {
  co_return p->zone_id + ":" + b->name + ":" + b->parent.value_or("-") + ":" +
      std::to_string(b->tags.size());
}

web::Service service() {
  web::Router zone;
  zone.get("/path", web::handler(&on_path))
      .get("/query", web::handler(&on_query))
      .get("/need", web::handler(&on_need))
      .post("/body", web::handler(&on_body));
  web::Router api;
  // The capture name must equal the field name in the ZoneParam schema. It is bound by the outer
  // router, yet handlers registered on the nested one read it.
  EXPECT_TRUE(api.nest("/:zone_id", std::move(zone)).ok());
  return std::move(api).into_service().value();
}

// Sixteen bytes, the shortest length the id rule accepts.
const std::string kZone = "abcdefghijklmnop";

struct Case {
  std::string name;
  std::string method, target;
  web::Headers headers;
  std::string body;
  std::string reply;
  // Zero is a meaningful expectation, a body left untouched, so "not checked" needs a negative
  // default.
  int body_reads = -1;  // when set, how often the body was read
};

web::Headers json_type(std::string type = "application/json") {
  web::Headers h;
  h.add("Content-Type", std::move(type));
  return h;
}

// Serves the cases in turn through the same service. Each failure is labelled with the case name,
// and since these are EXPECT checks, one wrong reply does not hide the cases after it.
void run(const std::vector<Case>& cases) {
  web::Service s = service();
  for (const auto& c : cases) {
    web::testing::FixedBody body(c.body);
    web::Response r =
        web::testing::serve(s, web::testing::make_request(c.method, c.target, c.headers), body);
    // Refused requests are expected to have status 200 as well; the outcome is carried by "code"
    // in the reply body, "ok" or "E400".
    EXPECT_EQ(r.status(), 200u) << c.name;
    EXPECT_EQ(r.body(), c.reply) << c.name;
    if (c.body_reads >= 0) {
      EXPECT_EQ(body.reads, c.body_reads) << c.name;
    }
  }
}

// Escapes are decoded before the rules run: %5F becomes an underscore and the id passes. A value
// that decodes but breaks a rule is listed under "fields", while %FF, which is not valid UTF-8, is
// refused earlier with just a message.
TEST(ValidatedPath, ReadsDecodesAndChecks) {
  run({
      {"valid", "GET", "/" + kZone + "/path", {}, "", R"({"body":"abcdefghijklmnop","code":"ok"})"},
      {"escaped",
       "GET",
       "/abcdefgh%5Fijklmnop/path",
       {},
       "",
       R"({"body":"abcdefgh_ijklmnop","code":"ok"})"},
      {"too short",
       "GET",
       "/abc/path",
       {},
       "",
       R"({"code":"E400","fields":{"zone_id":[{"code":"无效的ID参数","message":null,"params":{"value":"abc"}}]},"message":"bad request: validate parameters failed"})"},
      {"not utf-8",
       "GET",
       "/abcdefghijklmno%FF/path",
       {},
       "",
       R"({"code":"E400","message":"bad request: invalid path parameters: Invalid URL: Invalid UTF-8 in `zone_id`"})"},
  });
}

// Form decoding turns "offset%3A5+x" into "offset:5 x", and the unknown parameter "other" is
// ignored. A bad number, a repeated size or a missing id stops at reading. The value 101 reads
// well and then fails the range rule, whose bounds come back as 100.0 and 1.0 while the value
// stays an integer.
TEST(ValidatedQuery, ReadsFormEncodingAndChecks) {
  run({
      {"no query, all optional",
       "GET",
       "/" + kZone + "/query",
       {},
       "",
       R"({"body":{},"code":"ok"})"},
      {"fields and extras",
       "GET",
       "/" + kZone + "/query?cursor=offset%3A5+x&size=7&other=1",
       {},
       "",
       R"({"body":{"cursor":"offset:5 x","size":7},"code":"ok"})"},
      {"not a number",
       "GET",
       "/" + kZone + "/query?size=x",
       {},
       "",
       R"({"code":"E400","message":"bad request: invalid query parameters: Failed to deserialize query string: invalid digit found in string"})"},
      {"repeated",
       "GET",
       "/" + kZone + "/query?size=1&size=2",
       {},
       "",
       R"({"code":"E400","message":"bad request: invalid query parameters: Failed to deserialize query string: duplicate field `size`"})"},
      {"out of range",
       "GET",
       "/" + kZone + "/query?size=101",
       {},
       "",
       R"({"code":"E400","fields":{"size":[{"code":"range","message":null,"params":{"max":100.0,"min":1.0,"value":101}}]},"message":"bad request: validate parameters failed"})"},
      {"required missing",
       "GET",
       "/" + kZone + "/need",
       {},
       "",
       R"({"code":"E400","message":"bad request: invalid query parameters: Failed to deserialize query string: missing field `id`"})"},
  });
}

TEST(ValidatedJsonBody, StepsRunInOrder) {
  // The "extra" member has no field in the schema; these bodies are accepted because unknown
  // members are ignored.
  std::string ok_body = R"({"name":"ab","tags":["t"],"extra":{"x":1}})";
  // Left open on purpose: each case appends its own reason and the closing quote and brace.
  std::string prefix = R"({"code":"E400","message":"bad request: invalid json parameters: )";
  std::string z = "/" + kZone + "/body";
  // The cases follow the steps: content type, size limit, syntax, conversion to the record, then
  // field rules. A wrong content type is answered with zero reads. One space over the limit
  // reports the length and not a parse error. Duplicate members are refused even inside "o", which
  // the schema does not know. Four Chinese characters take 12 bytes and still satisfy a maximum
  // length of 4.
  run({
      {"valid object", "POST", z, json_type(), ok_body,
       R"({"body":"abcdefghijklmnop:ab:-:1","code":"ok"})", 1},
      {"valid array", "POST", z, json_type(), R"(["ab","abcdefghijklmnop",["a","b"]])",
       R"({"body":"abcdefghijklmnop:ab:abcdefghijklmnop:2","code":"ok"})"},
      {"charset parameter", "POST", z, json_type("application/json; charset=utf-8"), ok_body,
       R"({"body":"abcdefghijklmnop:ab:-:1","code":"ok"})"},
      {"+json subtype", "POST", z, json_type("application/vnd.kivora+json"), ok_body,
       R"({"body":"abcdefghijklmnop:ab:-:1","code":"ok"})"},
      {"no content type",
       "POST",
       z,
       {},
       ok_body,
       prefix + "Expected request with `Content-Type: application/json`\"}",
       0},
      {"text content type", "POST", z, json_type("text/plain"), ok_body,
       prefix + "Expected request with `Content-Type: application/json`\"}", 0},
      {"json5 is not json", "POST", z, json_type("application/jsonx"), ok_body,
       prefix + "Expected request with `Content-Type: application/json`\"}", 0},
      {"too long", "POST", z, json_type(), std::string(web::kBodyLimit + 1, ' '),
       prefix + "Failed to buffer the request body: length limit exceeded\"}"},
      {"empty", "POST", z, json_type(), "",
       prefix +
           "Failed to parse the request body as JSON: parse error at line 1, column 1: syntax "
           "error "
           "while parsing value - unexpected end of input; expected '[', '{', or a literal\"}"},
      {"missing member", "POST", z, json_type(), R"({"tags":[]})",
       prefix +
           "Failed to deserialize the JSON body into the target type: missing field `name`\"}"},
      {"wrong type", "POST", z, json_type(), R"({"name":1,"tags":[]})",
       prefix + "Failed to deserialize the JSON body into the target type: invalid type: integer, "
                "expected a string at field `name`\"}"},
      {"array of another length", "POST", z, json_type(), R"(["ab"])",
       prefix +
           "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
           "3 elements\"}"},
      {"duplicate member", "POST", z, json_type(), R"({"name":"a","name":"b","tags":[]})",
       prefix +
           "Failed to deserialize the JSON body into the target type: duplicate field `name`\"}"},
      {"duplicate nested member", "POST", z, json_type(),
       R"({"name":"a","tags":["x"],"o":{"k":1,"k":2}})",
       prefix + "Failed to deserialize the JSON body into the target type: duplicate field `k`\"}"},
      {"every failing field, rules in order", "POST", z, json_type(),
       R"({"name":"a b c","parent":"short","tags":[]})",
       R"({"code":"E400","fields":{"name":[{"code":"length","message":null,"params":{"max":4,"min":1,"value":"a b c"}},{"code":"no_space","message":"blank","params":{}}],"parent":[{"code":"无效的ID参数","message":null,"params":{"value":"short"}}],"tags":[{"code":"length","message":null,"params":{"max":2,"min":1,"value":[]}}]},"message":"bad request: validate parameters failed"})"},
      {"length counts characters", "POST", z, json_type(), R"({"name":"中文中文","tags":["t"]})",
       R"({"body":"abcdefghijklmnop:中文中文:-:1","code":"ok"})"},
      {"invalid zone: the body is never read", "POST", "/short/body", json_type(), "not json",
       R"({"code":"E400","fields":{"zone_id":[{"code":"无效的ID参数","message":null,"params":{"value":"short"}}]},"message":"bad request: validate parameters failed"})",
       0},
  });
}

// Whatever makes a body unreadable answers the E400 envelope with a position and a
// reason, and never quotes the body: it may hold a password.
TEST(ValidatedJsonBody, UnreadableBodiesAreRefusedWithoutQuotingThem) {
  std::string prefix =
      R"({"code":"E400","message":"bad request: invalid json parameters: Failed to parse the request body as JSON: )";
  std::string z = "/" + kZone + "/body";
  // The enclosing object counts as the first level, so depth - 1 arrays are opened inside it. For
  // a depth of 512 that is one object and 511 arrays.
  auto nested = [](size_t depth) {
    return R"({"name":"ab","tags":["t"],"deep":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  // Column numbers point at the character that broke parsing: in the first case the opening takes
  // 9 columns, the word 15 and the backslash one, so "q" is column 26. The JSON library's own
  // messages can quote input after "last read:"; one body contains that very text, and its reply
  // must still stop at the reason. The million brackets are never closed, yet the depth limit is
  // what gets reported.
  run({
      {"bad escape", "POST", z, json_type(), R"({"name":"hunter2SECRETPW\q"})",
       prefix + "parse error at line 1, column 26: syntax error while parsing value - invalid "
                "string: forbidden character after backslash\"}"},
      {"lone surrogate", "POST", z, json_type(), R"({"name":"SECRET\ud800x"})",
       prefix + "parse error at line 1, column 22: syntax error while parsing value - invalid "
                "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF\"}"},
      {"control character", "POST", z, json_type(), "{\"name\":\"SECRET\x01\"}",
       prefix + "parse error at line 1, column 16: syntax error while parsing value - invalid "
                "string: control character U+0001 (SOH) must be escaped to \\\\u0001\"}"},
      {"excerpt text inside the string", "POST", z, json_type(),
       R"({"name":"x'; last read: 'SECRET\q"})",
       prefix + "parse error at line 1, column 33: syntax error while parsing value - invalid "
                "string: forbidden character after backslash\"}"},
      {"number too large", "POST", z, json_type(), R"({"x": 1e400})",
       prefix + "number out of range at line 1, column 11\"}"},
      {"number too small, second line", "POST", z, json_type(), "{\n\"x\": -1e999}",
       prefix + "number out of range at line 2, column 11\"}"},
      {"nested as deep as allowed", "POST", z, json_type(), nested(kMaxJsonDepth),
       R"({"body":"abcdefghijklmnop:ab:-:1","code":"ok"})"},
      {"nested one deeper", "POST", z, json_type(), nested(kMaxJsonDepth + 1),
       prefix + "nesting deeper than 512 levels\"}"},
      {"nested a million deep", "POST", z, json_type(), std::string(1000000, '['),
       prefix + "nesting deeper than 512 levels\"}"},
  });
}

TEST(ValidatedJsonBody, LimitIsInclusive) {
  std::string body = R"({"name":"ab","tags":["t"]})";
  // Trailing spaces are legal in JSON, so the 26-byte document stays valid and just its size is
  // under test. Together with the kBodyLimit + 1 case this fixes the boundary on both sides.
  body.resize(web::kBodyLimit, ' ');
  run({{"exactly the limit", "POST", "/" + kZone + "/body", json_type(), body,
        R"({"body":"abcdefghijklmnop:ab:-:1","code":"ok"})"}});
}

}  // namespace
}  // namespace tpls::validate

/*
 * Checks transfer_framing against a table of field values and the framing each row must give. The
 * rows cover letter case, padding, parameters, empty items and codings split over several fields.
 */
#include "web/http.hpp"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(TransferFraming, OnlyAFinalSingleChunkedFramesABody) {
  using F = TransferFraming;
  struct {
    std::vector<std::string> fields;  // values of the Transfer-Encoding fields, in order
    F framing;
  } cases[] = {
      {{}, F::None},
      {{"chunked"}, F::Chunked},
      {{"Chunked"}, F::Chunked},
      {{" chunked\t"}, F::Chunked},
      {{"gzip"}, F::Invalid},
      {{"chunked, gzip"}, F::Invalid},
      {{"chunked, chunked"}, F::Invalid},
      {{"chunked;ext=1"}, F::Invalid},
      {{""}, F::Invalid},
      {{" , "}, F::Invalid},
      {{"gzip, chunked"}, F::UnknownCoding},
      {{"gzip,chunked"}, F::UnknownCoding},
      {{"gzip", "chunked"}, F::UnknownCoding},
      {{"chunked", "gzip"}, F::Invalid},
      {{"chunked", "chunked"}, F::Invalid},
      {{"gzip, , chunked"}, F::UnknownCoding},
  };
  for (const auto& c : cases) {
    Headers h;
    // An unrelated field that must not change the result, so the row without Transfer-Encoding
    // still has a header to pass over.
    h.add("Host", "x");
    for (const auto& v : c.fields) h.add("Transfer-Encoding", v);
    // Names the failing row in the message, such as "[gzip][chunked]", as the rows share one
    // assertion.
    std::string what;
    for (const auto& v : c.fields) what += "[" + v + "]";
    EXPECT_EQ(transfer_framing(h), c.framing) << what;
  }
}

}  // namespace
}  // namespace web

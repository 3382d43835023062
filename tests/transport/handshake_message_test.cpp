/*
 * Checks the JSON form of handshake messages in both directions against texts written out by hand,
 * so a mistake made alike in encoder and decoder still shows. The first test fixes the exact text
 * of each case, the second what a reader must tolerate, and the third what it must refuse. Each
 * test walks a table and traces the current row, so that a failure names its input.
 */
#include "transport/handshake_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/coding_error.hpp"
#include "transport/hex.hpp"

namespace tapdeck {
namespace {

using testing::textBytes;

// Bytes with Base64 forms worked out by hand: 00 01 02 is "AAEC", ff is "/w==", "abc" is "YWJj".
const Bytes b012 = {0x00, 0x01, 0x02};
// One byte needs two padding signs and yields a slash, a character on which the standard and URL
// alphabets of Base64 differ. Three bytes, as in b012, need no padding.
const Bytes bFF = {0xFF};
const Bytes bAbc = textBytes("abc");

// Everything but the mode is fixed, and the expected texts below repeat these values. The key has
// three bytes and the nonce one: the coding carries byte strings of any such length and leaves
// their size to others.
ClientHello hello(ClientHello::Mode mode) {
  ClientHello h;
  h.version = 2;
  h.mode = mode;
  h.deviceID = "D-1";
  h.deviceName = "Ana \"2\" \xC3\xA9";  // a quote and a non-ASCII letter
  h.key = b012;
  h.nonce = bFF;
  return h;
}

// Every case with its exact text; decoding the text gives the message back.
TEST(HandshakeMessageTest, EveryCaseHasItsExactJsonShape) {
  // The texts are compared byte for byte, so member order, the absence of spaces and the unescaped
  // slash in "/w==" all count. Values without a name of their own sit under "_0", named ones under
  // their name. Empty bytes become an empty string, not null or a missing member. The accented
  // letter stands in an ordinary literal between raw ones, because a raw literal would keep its
  // backslashes as text.
  const std::pair<HandshakeMessage, std::string> cases[] = {
      {HandshakeMessage::clientHello(hello(ClientHello::Mode::resume)),
       R"({"clientHello":{"_0":{"version":2,"mode":"resume","deviceID":"D-1",)"
       R"("deviceName":"Ana \"2\" )"
       "\xC3\xA9"
       R"(","key":"AAEC","nonce":"/w=="}}})"},
      {HandshakeMessage::clientHello(hello(ClientHello::Mode::pair)),
       R"({"clientHello":{"_0":{"version":2,"mode":"pair","deviceID":"D-1",)"
       R"("deviceName":"Ana \"2\" )"
       "\xC3\xA9"
       R"(","key":"AAEC","nonce":"/w=="}}})"},
      {HandshakeMessage::serverHello("M-9", "Studio", b012, bFF, bAbc),
       R"({"serverHello":{"macID":"M-9","macName":"Studio","key":"AAEC","nonce":"/w==",)"
       R"("proof":"YWJj"}})"},
      {HandshakeMessage::clientFinish(bAbc), R"({"clientFinish":{"proof":"YWJj"}})"},
      {HandshakeMessage::pairCommit("M-9", "Studio", b012, bAbc),
       R"({"pairCommit":{"macID":"M-9","macName":"Studio","key":"AAEC","commitment":"YWJj"}})"},
      {HandshakeMessage::pairNonce(b012), R"({"pairNonce":{"_0":"AAEC"}})"},
      {HandshakeMessage::pairNonce({}), R"({"pairNonce":{"_0":""}})"},
      {HandshakeMessage::pairReveal(bFF), R"({"pairReveal":{"_0":"/w=="}})"},
      {HandshakeMessage::pairConfirm(b012), R"({"pairConfirm":{"proof":"AAEC"}})"},
      {HandshakeMessage::pairAccepted(bFF), R"({"pairAccepted":{"proof":"/w=="}})"},
      {HandshakeMessage::reject(RejectReason::unknownDevice),
       R"({"reject":{"_0":"unknownDevice"}})"},
      {HandshakeMessage::reject(RejectReason::versionMismatch),
       R"({"reject":{"_0":"versionMismatch"}})"},
      {HandshakeMessage::reject(RejectReason::denied), R"({"reject":{"_0":"denied"}})"},
      {HandshakeMessage::reject(RejectReason::protocolError),
       R"({"reject":{"_0":"protocolError"}})"},
  };
  for (const auto& [message, text] : cases) {
    SCOPED_TRACE(text);
    auto encoded = message.encoded();
    ASSERT_TRUE(encoded) << encoded.error().message();
    // The quote in the device name must come out escaped, while the two UTF-8 bytes of the
    // accented letter pass through unchanged.
    EXPECT_EQ(std::string(encoded->begin(), encoded->end()), text);
    // Decodes the table's text and not the encoder's output, so each direction is tested by
    // itself.
    auto decoded = HandshakeMessage::decode(textBytes(text));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, message);
  }
}

TEST(HandshakeMessageTest, ReadingIgnoresMembersThatAreNotCaseNamesAndAcceptsAnyVersion) {
  // The first row has a stranger beside the case name ("note") and another inside the payload
  // ("extra"); both are skipped. The second gives the hello's members in exactly the reverse of
  // the written order, so reading must go by name and not by position.
  const std::pair<std::string, HandshakeMessage> cases[] = {
      {R"({"note":1,"pairNonce":{"_0":"AAEC","extra":true}})", HandshakeMessage::pairNonce(b012)},
      {R"({"clientHello":{"_0":{"nonce":"/w==","key":"AAEC","deviceName":"n","deviceID":"D-1",)"
       R"("mode":"pair","version":3}}})",
       [] {
         // Starts from the common hello and changes the two fields in which the text differs;
         // device ID, key and nonce must still agree with it.
         ClientHello h = hello(ClientHello::Mode::pair);
         h.version = 3;  // whether a version is spoken is the host's decision, not the coding's
         h.deviceName = "n";
         return HandshakeMessage::clientHello(h);
       }()},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto decoded = HandshakeMessage::decode(textBytes(text));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, message);
  }
}

TEST(HandshakeMessageTest, MalformedMessagesFailToDecode) {
  // A hello's members without mode and without braces, so that a row can leave the mode out, put
  // an unknown one in front, or place the members at the wrong depth.
  const std::string goodHello =
      R"("version":2,"deviceID":"D","deviceName":"N","key":"AAEC","nonce":"/w==")";
  // Several rows sit close to a valid text. Reasons are case-sensitive, so "Denied" fails where
  // "denied" is read. Version 2.5 is refused, not cut to 2. A nonce is required in both modes, and
  // null does not count as one. Bytes must be under the right key, "_0" or a name, and one byte
  // must be written "/w==", not "/w". Two case names in one object are an error, with no first or
  // last one winning.
  const std::pair<const char*, std::string> cases[] = {
      {"reject with another raw text", R"({"reject":{"_0":"unknown"}})"},
      {"reject with a raw text in another case", R"({"reject":{"_0":"Denied"}})"},
      {"reject with a number", R"({"reject":{"_0":1}})"},
      {"resume hello without nonce",
       R"({"clientHello":{"_0":{"version":2,"mode":"resume","deviceID":"D","deviceName":"N",)"
       R"("key":"AAEC"}}})"},
      {"pair hello without nonce",
       R"({"clientHello":{"_0":{"version":2,"mode":"pair","deviceID":"D","deviceName":"N",)"
       R"("key":"AAEC"}}})"},
      {"hello without mode", R"({"clientHello":{"_0":{)" + goodHello + "}}}"},
      {"hello with an unknown mode", R"({"clientHello":{"_0":{"mode":"join",)" + goodHello + "}}}"},
      {"hello with a null nonce",
       R"({"clientHello":{"_0":{"version":2,"mode":"pair","deviceID":"D","deviceName":"N",)"
       R"("key":"AAEC","nonce":null}}})"},
      {"hello with the version as text",
       R"({"clientHello":{"_0":{"version":"2","mode":"pair","deviceID":"D","deviceName":"N",)"
       R"("key":"AAEC","nonce":""}}})"},
      {"hello with a fractional version",
       R"({"clientHello":{"_0":{"version":2.5,"mode":"pair","deviceID":"D","deviceName":"N",)"
       R"("key":"AAEC","nonce":""}}})"},
      {"hello with a numeric device ID",
       R"({"clientHello":{"_0":{"version":2,"mode":"pair","deviceID":7,"deviceName":"N",)"
       R"("key":"AAEC","nonce":""}}})"},
      {"hello fields directly under the case",
       R"({"clientHello":{"mode":"pair",)" + goodHello + "}}"},
      {"hello as an array", R"({"clientHello":{"_0":[]}})"},
      {"two case names", R"({"pairNonce":{"_0":"AAEC"},"pairConfirm":{"proof":"AAEC"}})"},
      {"no case name", R"({"nonce":{"_0":"AAEC"}})"},
      {"empty object", "{}"},
      {"pairNonce bytes under a named key", R"({"pairNonce":{"nonce":"AAEC"}})"},
      {"pairReveal bytes under a named key", R"({"pairReveal":{"nonce":"AAEC"}})"},
      {"clientFinish proof under _0", R"({"clientFinish":{"_0":"AAEC"}})"},
      {"payload not an object", R"({"clientFinish":"AAEC"})"},
      {"serverHello without proof",
       R"({"serverHello":{"macID":"M","macName":"S","key":"AAEC","nonce":"/w=="}})"},
      {"pairCommit without commitment",
       R"({"pairCommit":{"macID":"M","macName":"S","key":"AAEC"}})"},
      {"Base64 without padding", R"({"clientFinish":{"proof":"/w"}})"},
      {"Base64 with a space", R"({"pairConfirm":{"proof":"AA EC"}})"},
      {"Base64 from the URL alphabet", R"({"pairAccepted":{"proof":"_w=="}})"},
      {"bytes as an array", R"({"pairReveal":{"_0":[0,1,2]}})"},
      {"not JSON", "pairNonce"},
      {"two JSON texts", R"({"pairNonce":{"_0":""}}{})"},
      {"a JSON array", R"([{"pairNonce":{"_0":""}}])"},
      {"empty payload", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto decoded = HandshakeMessage::decode(textBytes(text));
    // Prints the text if it was wrongly accepted. An assertion ends the whole test, so the rows
    // after it are not tried.
    ASSERT_FALSE(decoded) << text;
    // Error categories are told apart by address. This requires a single category for whatever
    // went wrong, be it broken JSON, a missing member or bad Base64, so callers have one kind of
    // failure to handle.
    EXPECT_EQ(&decoded.error().category(), &decodingErrorCategory()) << decoded.error().message();
  }
}

}  // namespace
}  // namespace tapdeck

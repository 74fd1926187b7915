// MailBody: turns a decoded mail body into the message text of a job file - cut to
// the configured length, HTML turned into plain text and entities decoded, inline
// image references and runs of blank lines removed, then written as hexadecimal
// UTF-16 and as escaped one-line text.
//
// Lengths count UTF-16 code units; a cut never splits a surrogate pair. Stateless;
// any thread. Log lines go to the service log.
#pragma once

#include <string>

namespace zev {

// The first n UTF-16 code units of text (one less when the cut would split a pair).
std::string CutUtf16(const std::string& text, int n);
// Decodes &amp; &lt; &gt; &quot; and &#NNN;. Any other "&" sequence makes the whole
// decoding fail: the result is then "".
std::string DecodeHtmlEntities(const std::string& text);

// A binary body sent as text: separators stripped, cut to 2 x maxBodyTextSize.
std::string PrepareBinaryBody(const std::string& body, int maxBodyTextSize);
// Cut, HTML to text and entity decoding; an empty result becomes one CR.
std::string PrepareTextBody(const std::string& body, bool isHtml, int maxBodyTextSize);
// Removes "[cid:...]" references and collapses runs of blank lines.
std::string CleanBody(const std::string& body);

}  // namespace zev

/*
 * Exercises the command-line side of a transfer tool: argument lists turned into an Options
 * record, request and form bodies built from text and files, and credentials cut out of a URL.
 * Argument rows go through ParseArguments, either by way of ParseOk, which expects success and
 * hands back the record, or directly where a refusal and its error text are expected. The body
 * tests first write a temporary file holding awkward bytes, pass its path to the builder and
 * delete it at the end. Limits are tested from both sides, with the accepted values in one table
 * and the refused ones in UsageErrors.
 */
#include "tools/lwget/options.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lwget {
namespace {

using Args = std::vector<std::string>;

// The list begins with the first real argument; no program name goes in front. EXPECT_TRUE is used
// because ASSERT_TRUE cannot return from a function that yields a value, so after a failed parse
// the caller still gets the record as it stands and its own checks run as well.
Options ParseOk(const Args& args) {
  Options options;
  std::string error;
  EXPECT_TRUE(ParseArguments(args, &options, &error)) << error;
  return options;
}

TEST(LwgetOptions, ShortLongAndAttachedForms) {
  struct Case {
    Args args;
    std::string output;
  } cases[] = {
      {{"-o", "f", "http://h/"}, "f"},
      {{"-of", "http://h/"}, "f"},
      {{"--output", "f", "http://h/"}, "f"},
      {{"--output=f", "http://h/"}, "f"},
      {{"http://h/", "-o", "f"}, "f"},  // options after the URL
      {{"--output=", "http://h/"}, ""},
      // The last of a cluster takes the value.
      {{"-sio", "f", "http://h/"}, "f"},
      {{"-siof", "http://h/"}, "f"},
  };
  for (const Case& c : cases) {
    Options o = ParseOk(c.args);
    EXPECT_EQ(o.output_file, c.output) << c.args[0];
    // Shows that the value was taken from the right place: if "f" were not consumed by the option,
    // it would turn up here as a second URL.
    EXPECT_EQ(o.urls, Args{"http://h/"}) << c.args[0];
  }
  // The table looks at the file name alone. The letters ahead of "o" in the cluster must have
  // taken effect too: "s" turns progress off and "i" sets include.
  Options o = ParseOk({"-sio", "f", "http://h/"});
  EXPECT_EQ(o.progress, ProgressMode::kNone);
  EXPECT_TRUE(o.include);
}

TEST(LwgetOptions, EveryOption) {
  // One command line carries options that may stand together, in short, long and "=" forms, so
  // each must consume exactly its own words for "u1" and "u2" to remain as the URLs. Note that -O
  // and "-C -" accept two URLs here, while -C with -o and two URLs is refused in UsageErrors.
  Options o = ParseOk({"-O",
                       "-d",
                       "a=1",
                       "--data",
                       "@body.txt",
                       "-H",
                       "X-One:  1 ",
                       "--header=X-Two:2",
                       "-u",
                       "ann:pa:ss",
                       "-A",
                       "tool/2",
                       "-m",
                       "2.5",
                       "-b",
                       "jar.xml",
                       "-c",
                       "out.xml",
                       "-X",
                       "PUT",
                       "--cacert",
                       "ca.pem",
                       "-x",
                       "http://p:3128",
                       "-w",
                       "%{http_code}",
                       "--retry",
                       "3",
                       "--retry-delay",
                       "0",
                       "-C",
                       "-",
                       "-L",
                       "--compressed",
                       "--connect-timeout",
                       "4",
                       "--idle-timeout",
                       "7",
                       "-i",
                       "-v",
                       "-f",
                       "-Z",
                       "8",
                       "--progress",
                       "bar",
                       "--cache",
                       "u1",
                       "u2"});
  EXPECT_TRUE(o.remote_name);
  EXPECT_TRUE(o.cache);
  EXPECT_EQ(o.data, (Args{"a=1", "@body.txt"}));
  ASSERT_EQ(o.headers.size(), 2u);
  EXPECT_EQ(o.headers[0].name, "X-One");
  EXPECT_EQ(o.headers[0].value, "1");  // outer blanks dropped
  EXPECT_EQ(o.headers[1].name, "X-Two");
  EXPECT_EQ(o.headers[1].value, "2");
  EXPECT_TRUE(o.has_credentials);
  EXPECT_EQ(o.user, "ann");
  EXPECT_EQ(o.password, "pa:ss");  // split at the first colon only
  EXPECT_TRUE(o.has_user_agent);
  EXPECT_EQ(o.user_agent, "tool/2");
  EXPECT_DOUBLE_EQ(o.max_time_seconds, 2.5);
  EXPECT_DOUBLE_EQ(o.connect_timeout_seconds, 4);
  EXPECT_DOUBLE_EQ(o.idle_timeout_seconds, 7);
  EXPECT_EQ(o.cookie, "jar.xml");
  EXPECT_EQ(o.cookie_out, "out.xml");
  EXPECT_EQ(o.method, "PUT");
  EXPECT_EQ(o.ca_file, "ca.pem");
  EXPECT_EQ(o.proxy, "http://p:3128");
  EXPECT_TRUE(o.has_proxy);
  // Without a scheme the proxy speaks plain http; empty means none.
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{
           {"p:3128", "http://p:3128"},
           {"https://p", "https://p"},
           {"", ""}}) {
    Options p;
    std::string e;
    ASSERT_TRUE(ParseArguments({"-x", c.first, "u"}, &p, &e)) << e;
    EXPECT_EQ(p.proxy, c.second);
    // Holds for the empty value as well, so an explicit "no proxy" is still recorded as a choice
    // that was made on the command line.
    EXPECT_TRUE(p.has_proxy);
  }
  EXPECT_EQ(o.write_out, "%{http_code}");
  EXPECT_EQ(o.retries, 3);
  EXPECT_DOUBLE_EQ(o.retry_delay, 0);
  EXPECT_TRUE(o.resume);
  // -d, -F and -I exclude each other.
  Options form = ParseOk({"-F", "f=@x.bin", "-F", "t=a=b", "u"});
  // A field is split at its first "=", so "t=a=b" gives the name "t" and the value "a=b". A value
  // that starts with "@" loses that sign and is marked as a file: "f=@x.bin" gives "x.bin".
  ASSERT_EQ(form.form.size(), 2u);
  EXPECT_EQ(form.form[0].name, "f");
  EXPECT_EQ(form.form[0].value, "x.bin");
  EXPECT_TRUE(form.form[0].is_file);
  EXPECT_EQ(form.form[1].name, "t");
  EXPECT_EQ(form.form[1].value, "a=b");
  EXPECT_FALSE(form.form[1].is_file);
  EXPECT_TRUE(ParseOk({"-I", "u"}).head);
  // From here on the checks return to the long command line parsed at the start of the test.
  EXPECT_TRUE(o.include);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.fail);
  EXPECT_EQ(o.parallel, 8);
  EXPECT_EQ(o.progress, ProgressMode::kBar);
  EXPECT_EQ(o.urls, (Args{"u1", "u2"}));
}

TEST(LwgetOptions, Defaults) {
  Options o = ParseOk({"http://h/"});
  EXPECT_EQ(o.parallel, 1);
  EXPECT_DOUBLE_EQ(o.idle_timeout_seconds, 60.0);
  // The option itself refuses 0 (see UsageErrors), so a zero here means that no -m was given.
  EXPECT_DOUBLE_EQ(o.max_time_seconds, 0);
  EXPECT_EQ(o.retries, 0);
  // --timeout is the idle time-out's other name.
  EXPECT_DOUBLE_EQ(ParseOk({"--timeout", "3", "x"}).idle_timeout_seconds, 3);
  EXPECT_EQ(o.progress, ProgressMode::kAuto);
  EXPECT_FALSE(o.has_credentials);
  EXPECT_FALSE(o.has_user_agent);
  EXPECT_TRUE(o.data.empty());
  EXPECT_FALSE(o.no_cookies);
  EXPECT_FALSE(o.cache);
}

TEST(LwgetOptions, SpecialArguments) {
  // "--" ends the options; a lone "-" is an argument, not an option.
  Options o = ParseOk({"--", "-o", "--help"});
  // After "--" both words are plain arguments: "-o" asks for no value and "--help" sets no flag.
  EXPECT_EQ(o.urls, (Args{"-o", "--help"}));
  EXPECT_FALSE(o.help);
  o = ParseOk({"-"});
  EXPECT_EQ(o.urls, Args{"-"});
  // Help and version need no URL.
  EXPECT_TRUE(ParseOk({"-h"}).help);
  EXPECT_TRUE(ParseOk({"--version"}).version);
  // -u without a colon: an empty password.
  o = ParseOk({"-u", "ann", "x"});
  EXPECT_EQ(o.user, "ann");
  EXPECT_EQ(o.password, "");
  // -s and --progress: the last one wins.
  EXPECT_EQ(ParseOk({"-s", "--progress", "bar", "x"}).progress,
            ProgressMode::kBar);
  EXPECT_EQ(ParseOk({"--progress", "bar", "-s", "x"}).progress,
            ProgressMode::kNone);
  // An empty header value is kept (the field is sent empty).
  o = ParseOk({"-H", "X-Empty:", "x"});
  ASSERT_EQ(o.headers.size(), 1u);
  EXPECT_EQ(o.headers[0].value, "");
}

// A count beyond kMaxParallel is lowered to it, not refused, however many digits it has. Leading
// zeros do not switch to octal: "0050" is 50. Zero, negative, empty and partly numeric texts are
// errors instead, listed in UsageErrors.
TEST(LwgetOptions, ParallelCounts) {
  struct Case {
    const char* text;
    int parallel;
  } cases[] = {
      {"1", 1},
      {"50", 50},
      {"0050", 50},
      {"256", kMaxParallel},
      {"257", kMaxParallel},
      {"99999999999999999999999", kMaxParallel},  // no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseOk({"-Z", c.text, "x"}).parallel, c.parallel) << c.text;
}

// Leading zeros do not count towards the size of an offset, so a long run of them before "12"
// still gives 12. The largest offset accepted here is one below 1000000000000000000, which
// UsageErrors refuses.
TEST(LwgetOptions, ContinueAt) {
  struct Case {
    Args args;
    long long offset;  // -1: from the size of the file
  } cases[] = {
      {{"-C", "-", "-o", "f", "u"}, -1},
      {{"--continue-at", "-", "-O", "u", "v"}, -1},
      {{"-C", "300", "-o", "f", "u"}, 300},
      {{"-C", "0", "-o", "f", "u"}, 0},
      {{"-C", "007", "u", "v"}, 7},  // an offset needs no file
      {{"-C", "999999999999999999", "-O", "u"}, 999999999999999999LL},
      {{"-C", "0000000000000000000000012", "u"}, 12},
  };
  for (const Case& c : cases) {
    Options o = ParseOk(c.args);
    // An offset of 0 sets the flag too, so whether -C was given must be read from resume and not
    // from a nonzero offset.
    EXPECT_TRUE(o.resume) << c.args[1];
    EXPECT_EQ(o.resume_offset, c.offset) << c.args[1];
  }
  EXPECT_FALSE(ParseOk({"u"}).resume);
}

// Some rows fail on a single word, such as "2x" for -Z. Others can be judged only when more of the
// line is known, such as -C with a second URL or -d together with -F. Where another option does
// the job, the message is expected to name it: a user-agent header points to -A, and -k points to
// --cacert.
TEST(LwgetOptions, UsageErrors) {
  struct Case {
    Args args;
    const char* message;  // expected inside the error text
  } cases[] = {
      {{}, "no URL given"},
      {{"-o", "f"}, "no URL given"},
      {{"-j", "u"}, "unknown option '-j'"},
      {{"-k", "u"}, "--cacert"},
      {{"--insecure", "u"}, "certificates are always verified"},
      {{"-H", "user-agent: X", "u"}, "-A"},
      {{"-X", "GE T", "u"}, "not a valid method"},
      {{"-C", "-5", "-o", "f", "u"}, "takes a byte offset or '-'"},
      {{"-C", "1k", "-o", "f", "u"}, "takes a byte offset or '-'"},
      {{"-C", "", "-o", "f", "u"}, "takes a byte offset or '-'"},
      {{"-C", "1000000000000000000", "u"}, "takes a byte offset or '-'"},
      {{"-C", "-", "u"}, "-o FILE or -O"},
      {{"-C", "5", "-o", "f", "u", "v"}, "takes one URL"},
      {{"-C", "-", "-o", "f", "u", "v"}, "takes one URL"},
      {{"-d", "a", "-F", "b=c", "u"}, "cannot be combined"},
      {{"-I", "-d", "a", "u"}, "--head"},
      {{"-F", "novalue", "u"}, "--form needs"},
      {{"-F", "=v", "u"}, "--form needs"},
      {{"-F", "f=@", "u"}, "names no file"},
      {{"--retry", "-1", "u"}, "--retry needs"},
      {{"--retry-delay", "-1", "u"}, "--retry-delay"},
      {{"--connect-timeout", "0", "u"}, "--connect-timeout"},
      {{"-w", "%{nope}", "u"}, "'nope' is unknown"},
      {{"-w", "%{time_pretransfer}", "u"}, "not available yet"},
      {{"-w", "%{http_code", "u"}, "without its '}'"},
      {{"-c", "", "u"}, "--cookie-jar needs a file name"},
      {{"--bogus", "u"}, "unknown option '--bogus'"},
      {{"--outputfile", "u"}, "unknown option '--outputfile'"},
      {{"u", "-o"}, "option '-o' needs an argument"},
      {{"u", "--header"}, "option '--header' needs an argument"},
      {{"--include=yes", "u"}, "takes no argument"},
      {{"-Z", "0", "u"}, "--parallel"},
      {{"-Z", "-3", "u"}, "--parallel"},
      {{"-Z", "2x", "u"}, "--parallel"},
      {{"-Z", "", "u"}, "--parallel"},
      {{"-m", "0", "u"}, "--max-time"},
      {{"-m", "-1", "u"}, "--max-time"},
      {{"-m", "soon", "u"}, "--max-time"},
      {{"-m", "inf", "u"}, "--max-time"},
      {{"-m", "nan", "u"}, "--max-time"},
      {{"-m", "0x10", "u"}, "--max-time"},
      {{"-m", "1e300", "u"}, "--max-time"},
      {{"--progress", "fancy", "u"}, "'bar' or 'none'"},
      {{"-H", "NoColon", "u"}, "has no ':'"},
      {{"-H", ": v", "u"}, "empty name"},
      {{"-H", "Bad Name: v", "u"}, "not a valid field name"},
      // A line break would smuggle a second field into the request.
      {{"-H", "X: a\r\nInjected: 1", "u"}, "control character"},
      {{"-A", "a\nb", "u"}, "control character"},
      {{"-b", "", "u"}, "--cookie needs"},
      {{"-O", "-o", "f", "u"}, "cannot be combined"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseArguments(c.args, &options, &error))
        << (c.args.empty() ? "(none)" : c.args[0]);
    // A substring is enough here, which leaves the rest of the wording free to change; the next
    // test compares whole messages.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << "error '" << error << "' lacks '" << c.message << "'";
  }
}

// A shortened name is not completed, even though "--out" is the beginning of the existing
// "--output". When a value is attached, the message quotes just the part before the "=", so
// "--out=f" is reported as '--out'.
TEST(LwgetOptions, LongNamesAreTakenOnlyInFull) {
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"--out", "f", "u"}, "unknown option '--out'"},
      {{"--out=f", "u"}, "unknown option '--out'"},
      {{"u", "--hea"}, "unknown option '--hea'"},
      {{"--incl=yes", "u"}, "unknown option '--incl'"},
      {{"--verb", "u"}, "unknown option '--verb'"},
      {{"--p", "bar", "u"}, "unknown option '--p'"},  // ambiguous too
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseArguments(c.args, &options, &error)) << c.args[0];
    EXPECT_EQ(error, c.message);
  }
}

TEST(LwgetOptions, EachParseStartsAfresh) {
  // A parse that stops inside a cluster leaves nothing for the next one.
  Options options;
  // In "-sjo" the "s" is accepted, "j" is unknown, and "o" with the words after it stays unread.
  // ParseOk then starts from a new Options, so anything left over could come only from state kept
  // by the parser itself, such as its position within a cluster.
  std::string error;
  EXPECT_FALSE(ParseArguments({"-sjo", "f", "u"}, &options, &error));
  EXPECT_EQ(error, "unknown option '-j'");
  Options o = ParseOk({"-io", "g", "v"});
  EXPECT_TRUE(o.include);
  // The "s" of the failed cluster would have made this kNone.
  EXPECT_EQ(o.progress, ProgressMode::kAuto);
  EXPECT_EQ(o.output_file, "g");
  EXPECT_EQ(o.urls, Args{"v"});
  // Nor does one that stops before its last word.
  EXPECT_FALSE(ParseArguments({"-Z", "0", "u1", "u2"}, &options, &error));
  // The unread "u1" and "u2" must not appear beside "w".
  EXPECT_EQ(ParseOk({"w"}).urls, Args{"w"});
}

TEST(LwgetOptions, RequestBody) {
  // mkstemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/lwget-body-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Raw bytes, a NUL and a line end included, are sent as they are.
  const std::string content("x=1\0y\n", 6);
  // The content is six bytes long. Its length was given explicitly because a string built from the
  // bare literal would stop at the NUL, after "x=1".
  ASSERT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(fd);

  std::string body, error;
  ASSERT_TRUE(
      LoadRequestBody({"a=1", std::string("@") + path, "b=2"}, &body, &error))
      << error;
  // Pieces are joined with "&", and an "@" piece is replaced by the bytes of its file: 3 + 1 + 6 +
  // 1 + 3 = 14 bytes in all.
  EXPECT_EQ(body, "a=1&" + content + "&b=2");

  ASSERT_TRUE(LoadRequestBody({""}, &body, &error));
  // The string still held the 14 bytes of the previous load, so this also shows that a load
  // replaces the body and does not append to it.
  EXPECT_EQ(body, "");

  EXPECT_FALSE(LoadRequestBody({"@/nonexistent/lwget-body"}, &body, &error));
  EXPECT_NE(error.find("cannot read '/nonexistent/lwget-body'"),
            std::string::npos)
      << error;
  EXPECT_FALSE(LoadRequestBody({"@-", "@-"}, &body, &error));
  std::remove(path);
}

TEST(LwgetOptions, FormBody) {
  char path[] = "/tmp/lwget-form-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content("bin\0\r\n--", 8);
  // These eight bytes hold a NUL and end in CR LF and two dashes, just as a multipart delimiter
  // begins. Content that resembles a delimiter must still come through unchanged.
  ASSERT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(fd);

  std::string body, type, error;
  // Each field is a name, a value and a file flag; with the flag set, the value is the path to
  // read.
  ASSERT_TRUE(BuildFormBody({{"a", "1", false}, {"f", path, true}}, &body,
                            &type, &error))
      << error;
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
  // The boundary differs from run to run, so it is taken from the returned content type and used
  // to build the expected body. This also proves that header and body agree on it.
  const std::string boundary = type.substr(prefix.size());
  EXPECT_GE(boundary.size(), 40u);
  const std::string name = std::string(path).substr(5);  // after "/tmp/"
  // Every part opens with two dashes and the boundary, and the last delimiter has two more dashes
  // after it. The CR LF in front of a delimiter belongs to the delimiter, not to the content. A
  // file part sends only the last component of its path.
  EXPECT_EQ(body, "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
                      "1\r\n--" +
                      boundary +
                      "\r\nContent-Disposition: form-data; name=\"f\"; "
                      "filename=\"" +
                      name +
                      "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      content + "\r\n--" + boundary + "--\r\n");
  // Each run draws another boundary.
  std::string again;
  ASSERT_TRUE(BuildFormBody({{"a", "1", false}}, &body, &again, &error));
  // The two types share the same prefix, so a difference can lie only in the boundary.
  EXPECT_NE(again, type);

  EXPECT_FALSE(BuildFormBody({{"f", "/nonexistent/lwget-form", true}}, &body,
                             &type, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  std::remove(path);
}

// The text is split before percent-decoding, so an encoded separator does not split anything:
// "a%40b:p%3Aw" is cut at its plain ":" and then decoded to "a@b" and "p:w". The bare URL keeps
// port, path and query.
TEST(LwgetOptions, UrlCredentials) {
  struct Case {
    const char* url;
    bool found;
    const char* bare;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://ann:s3cret@h:8080/p?q", true, "http://h:8080/p?q", "ann",
       "s3cret"},
      {"http://ann@h/", true, "http://h/", "ann", ""},
      {"http://a%40b:p%3Aw@h/", true, "http://h/", "a@b", "p:w"},
      {"http://u:p@w@h/", true, "http://h/", "u", "p@w"},  // the last '@'
      {"http://h/a@b", false, "", "", ""},  // in the path, not the host
      {"http://h/?x=@y", false, "", "", ""},
      {"http://h/", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string bare, user, password;
    ASSERT_EQ(SplitUrlCredentials(c.url, &bare, &user, &password), c.found)
        << c.url;
    // Without credentials only the result is checked; the output strings are not compared, so the
    // empty columns of those rows promise nothing about them.
    if (!c.found)
      continue;
    EXPECT_EQ(bare, c.bare);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

}  // namespace
}  // namespace lwget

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
    EXPECT_EQ(o.urls, Args{"http://h/"}) << c.args[0];
  }
  Options o = ParseOk({"-sio", "f", "http://h/"});
  EXPECT_EQ(o.progress, ProgressMode::kNone);
  EXPECT_TRUE(o.include);
}

TEST(LwgetOptions, EveryOption) {
  Options o =
      ParseOk({"-O",        "-d",         "a=1",        "--data",
               "@body.txt", "-H",         "X-One:  1 ", "--header=X-Two:2",
               "-u",        "ann:pa:ss",  "-A",         "tool/2",
               "-m",        "2.5",        "-b",         "jar.xml",
               "-i",        "-v",         "-f",         "-Z",
               "8",         "--progress", "bar",        "u1",
               "u2"});
  EXPECT_TRUE(o.remote_name);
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
  EXPECT_DOUBLE_EQ(o.timeout_seconds, 2.5);
  EXPECT_EQ(o.cookie_jar, "jar.xml");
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
  EXPECT_DOUBLE_EQ(o.timeout_seconds, 60.0);
  EXPECT_EQ(o.progress, ProgressMode::kAuto);
  EXPECT_FALSE(o.has_credentials);
  EXPECT_FALSE(o.has_user_agent);
  EXPECT_TRUE(o.data.empty());
  EXPECT_FALSE(o.no_cookies);
}

TEST(LwgetOptions, SpecialArguments) {
  // "--" ends the options; a lone "-" is an argument, not an option.
  Options o = ParseOk({"--", "-o", "--help"});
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

TEST(LwgetOptions, UsageErrors) {
  struct Case {
    Args args;
    const char* message;  // expected inside the error text
  } cases[] = {
      {{}, "no URL given"},
      {{"-o", "f"}, "no URL given"},
      {{"-x", "u"}, "unknown option '-x'"},
      {{"--bogus", "u"}, "unknown option '--bogus'"},
      {{"--outputfile", "u"}, "unknown option '--outputfile'"},
      {{"u", "-o"}, "option '-o' needs an argument"},
      {{"u", "--header"}, "option '--header' needs an argument"},
      {{"--include=yes", "u"}, "takes no argument"},
      {{"-Z", "0", "u"}, "--parallel"},
      {{"-Z", "-3", "u"}, "--parallel"},
      {{"-Z", "2x", "u"}, "--parallel"},
      {{"-Z", "", "u"}, "--parallel"},
      {{"-m", "0", "u"}, "--timeout"},
      {{"-m", "-1", "u"}, "--timeout"},
      {{"-m", "soon", "u"}, "--timeout"},
      {{"-m", "inf", "u"}, "--timeout"},
      {{"-m", "nan", "u"}, "--timeout"},
      {{"-m", "0x10", "u"}, "--timeout"},
      {{"-m", "1e300", "u"}, "--timeout"},
      {{"--progress", "fancy", "u"}, "'bar' or 'none'"},
      {{"-H", "NoColon", "u"}, "has no ':'"},
      {{"-H", ": v", "u"}, "empty name"},
      {{"-H", "Bad Name: v", "u"}, "not a valid field name"},
      // A line break would smuggle a second field into the request.
      {{"-H", "X: a\r\nInjected: 1", "u"}, "control character"},
      {{"-A", "a\nb", "u"}, "control character"},
      {{"-b", "", "u"}, "--cookie-jar needs a file name"},
      {{"-O", "-o", "f", "u"}, "cannot be combined"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseArguments(c.args, &options, &error))
        << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_NE(error.find(c.message), std::string::npos)
        << "error '" << error << "' lacks '" << c.message << "'";
  }
}

TEST(LwgetOptions, LongNamesAreTakenOnlyInFull) {
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"--out", "f", "u"}, "unknown option '--out'"},
      {{"--out=f", "u"}, "unknown option '--out'"},
      {{"u", "--head"}, "unknown option '--head'"},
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
  std::string error;
  EXPECT_FALSE(ParseArguments({"-sxo", "f", "u"}, &options, &error));
  EXPECT_EQ(error, "unknown option '-x'");
  Options o = ParseOk({"-io", "g", "v"});
  EXPECT_TRUE(o.include);
  EXPECT_EQ(o.progress, ProgressMode::kAuto);
  EXPECT_EQ(o.output_file, "g");
  EXPECT_EQ(o.urls, Args{"v"});
  // Nor does one that stops before its last word.
  EXPECT_FALSE(ParseArguments({"-Z", "0", "u1", "u2"}, &options, &error));
  EXPECT_EQ(ParseOk({"w"}).urls, Args{"w"});
}

TEST(LwgetOptions, RequestBody) {
  char path[] = "/tmp/lwget-body-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Raw bytes, a NUL and a line end included, are sent as they are.
  const std::string content("x=1\0y\n", 6);
  ASSERT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(fd);

  std::string body, error;
  ASSERT_TRUE(
      LoadRequestBody({"a=1", std::string("@") + path, "b=2"}, &body, &error))
      << error;
  EXPECT_EQ(body, "a=1&" + content + "&b=2");

  ASSERT_TRUE(LoadRequestBody({""}, &body, &error));
  EXPECT_EQ(body, "");

  EXPECT_FALSE(LoadRequestBody({"@/nonexistent/lwget-body"}, &body, &error));
  EXPECT_NE(error.find("cannot read '/nonexistent/lwget-body'"),
            std::string::npos)
      << error;
  EXPECT_FALSE(LoadRequestBody({"@-", "@-"}, &body, &error));
  std::remove(path);
}

}  // namespace
}  // namespace lwget

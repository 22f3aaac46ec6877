#include "mcplifecycle/shell_script.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ks::mcplifecycle {
namespace {

using Words = std::vector<std::string>;

// A shell is known by its name, by path or bare, directly or through env,
// whose options, -S texts and assignments are read as env reads them.
TEST(ShellCall, FindsTheShellAndWhatItIsGiven) {
  struct Case {
    std::string command;
    Words args;
    std::optional<Words> given;
    std::optional<std::string> home = std::nullopt;
  } cases[] = {
      {"sh", {"-c", "exec ks"}, Words{"-c", "exec ks"}},
      {"/bin/sh", {"-ec", "x"}, Words{"-ec", "x"}},
      {"bash", {"-lc", "x"}, Words{"-lc", "x"}},
      {"/usr/bin/dash", {"-c", "x"}, Words{"-c", "x"}},
      {"zsh", {"-c", "x"}, Words{"-c", "x"}},
      {"ksh", {"-c", "x"}, Words{"-c", "x"}},
      {"/usr/bin/env", {"bash", "-c", "x"}, Words{"-c", "x"}},
      {"env", {"-i", "HOME=/h", "--", "sh", "-c", "x"}, Words{"-c", "x"}, "/h"},
      {"env", {"-u", "X", "-C", "/tmp", "PATH=/p", "sh", "-c", "x"}, Words{"-c", "x"}},
      {"/usr/bin/env", {"-S", "bash -c 'exec ~/ks mcp'"}, Words{"-c", "exec ~/ks mcp"}},
      {"env", {"-Ssh -c x", "y"}, Words{"-c", "x", "y"}},
      {"env", {"--split-string=env HOME=/o sh -c x"}, Words{"-c", "x"}, "/o"},
      {"env", {"env", "sh", "-c", "x"}, Words{"-c", "x"}},
      // Not a shell.
      {"ks", {"mcp"}, std::nullopt},
      {"bashful", {"-c", "x"}, std::nullopt},
      {"env", {"PATH=/p", "ks", "mcp"}, std::nullopt},
      {"env", {"-i"}, std::nullopt},
      {"python3", {"-c", "import os"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.args.empty() ? "" : " " + c.args.front()));
    const std::optional<ShellCall> call = shellCall(c.command, c.args);
    ASSERT_EQ(call.has_value(), c.given.has_value());
    if (!call) continue;
    EXPECT_EQ(call->args, *c.given);
    EXPECT_EQ(call->home, c.home);
  }
}

// A shell given no -c (nor -s) reads its script from its first operand,
// its options (and the words some of them take) passed over.
TEST(ScriptFile, TheFirstOperandAfterTheShellsOptions) {
  struct Case {
    Words args;
    std::optional<std::string> file;
  } cases[] = {
      {{"start.sh"}, "start.sh"},
      {{"/h/start.sh", "x", "-c"}, "/h/start.sh"},
      {{"-e", "start.sh"}, "start.sh"},
      {{"-o", "pipefail", "+o", "posix", "start.sh"}, "start.sh"},
      {{"-O", "extglob", "start.sh"}, "start.sh"},
      {{"--login", "--noprofile", "start.sh"}, "start.sh"},
      {{"--rcfile", "rc", "--init-file", "init", "start.sh"}, "start.sh"},
      {{"--", "-start.sh"}, "-start.sh"},
      {{"-", "start.sh"}, "start.sh"},
      // The script is in the words, or on standard input.
      {{"-c", "exec ks", "start.sh"}, std::nullopt},
      {{"-lc", "x"}, std::nullopt},
      {{"-ec", "x"}, std::nullopt},
      {{"-s", "start.sh"}, std::nullopt},
      {{"-o", "pipefail", "-c", "x"}, std::nullopt},
      {{"--login"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front() + " ... (" + std::to_string(c.args.size()) + ")");
    EXPECT_EQ(scriptFile(c.args), c.file);
  }
}

// A file started as the command whose `#!` line names a shell is that
// shell given the file, as the system starts it: the line's one argument,
// the file, then the entry's arguments.
TEST(InterpreterCall, AHashBangLineNamingAShell) {
  struct Case {
    std::string head;
    std::optional<Words> given;
  } cases[] = {
      {"#!/bin/sh\nexec ks mcp\n", Words{"/h/start.sh", "mcp"}},
      {"#! /bin/bash -e\n", Words{"-e", "/h/start.sh", "mcp"}},
      {"#!/usr/bin/env bash\n", Words{"/h/start.sh", "mcp"}},
      {"#!/usr/bin/env -S bash -e\n", Words{"-e", "/h/start.sh", "mcp"}},
      {"#!/bin/dash", Words{"/h/start.sh", "mcp"}},
      {"#!/bin/sh\r\n", Words{"/h/start.sh", "mcp"}},
      // Not a shell, or no #! line.
      {"#!/usr/bin/python3\n", std::nullopt},
      {"#!/usr/bin/env node\n", std::nullopt},
      {"\x7f"
       "ELF\x02\x01",
       std::nullopt},
      {"exec ks\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::optional<ShellCall> call = interpreterCall(c.head, "/h/start.sh", {"mcp"});
    ASSERT_EQ(call.has_value(), c.given.has_value());
    if (call) {
      EXPECT_EQ(call->args, *c.given);
    }
  }
}

TEST(ScriptWords, SplitsAsAShellDoesAndLeavesOutComments) {
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"cd ~/.kestrova/mcp && exec ./ks mcp", {"cd", "~/.kestrova/mcp", "exec", "./ks", "mcp"}},
      {R"(cd "$HOME/a b"; exec ./ks)", {"cd", "$HOME/a b", "exec", "./ks"}},
      {"exec 'k's\\ x", {"exec", "ks x"}},
      {"exec /bin/true # ~/.kestrova/mcp/ks", {"exec", "/bin/true"}},
      {"# all of it\nexec ks # and more\n", {"exec", "ks"}},
      {"echo a#b '#c' \"# d\"", {"echo", "a#b", "#c", "# d"}},
      {"x=$(echo ks)|y", {"x=$", "echo", "ks", "y"}},
      {"echo \"a\\\"b\"", {"echo", "a\"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptWords(c.text), c.words) << c.text;
}

// Which script names the way to the program (home /h, installed at
// /h/.kestrova/mcp/ks, started in /w), and by which word.
TEST(ScriptNaming, AScriptNamingTheWayToTheProgramCounts) {
  const std::string ks = "/h/.kestrova/mcp/ks";
  struct Case {
    std::string script;
    std::optional<std::string> word;
    std::string home = "/h";
    std::string folder = "/w";
  } cases[] = {
      {"cd ~/.kestrova/mcp && exec ./ks mcp", "~/.kestrova/mcp"},
      {R"(cd "$HOME/.kestrova/mcp"; exec ./ks mcp)", "$HOME/.kestrova/mcp"},
      {"cd ~/.kestrova && exec mcp/ks mcp", "~/.kestrova"},
      {"d=$HOME/.kestrova/mcp; exec $d/ks mcp", "d=$HOME/.kestrova/mcp"},
      {"exec $HOME/.kestrova/mc?/ks mcp", "$HOME/.kestrova/mc?/ks"},
      {"PATH=~/.kestrova/mcp:$PATH exec ks mcp", "PATH=~/.kestrova/mcp:$PATH"},
      {R"(exec "${HOME:-/x}/.kestrova/mcp/ks" mcp)", "${HOME:-/x}/.kestrova/mcp/ks"},
      {"exec ${HOME}/.k*/mcp/ks", "${HOME}/.k*/mcp/ks"},
      {"cd; cd .kestrova; exec mcp/k?", ".kestrova"},
      {"cd /h && exec x", "/h"},
      {"d=$HOME; exec $d/.kestrova/mcp/server", "d=$HOME"},
      {"exec /h/$SUB/server", "/h/$SUB/server"},
      {"n=ks; exec $n", "n=ks"},
      {"exec $DIR/ks mcp", "$DIR/ks"},
      {"exec k[s] mcp", "k[s]"},
      {"cd . && exec x", ".", "/h", "/h"},
      // The word ks alone counts, as does the home however spelled.
      {"exec $HOMEDIR/.kestrova/mcp/ks", "$HOMEDIR/.kestrova/mcp/ks"},
      {"cd ~/.kestr[a-z]va/[!x]cp", "~/.kestr[a-z]va/[!x]cp"},
      {"cd ~/.*/mcp", "~/.*/mcp"},
      // Neither the way nor the name.
      {"exec /bin/true", std::nullopt},
      {"cd ~/*/mcp && exec server", std::nullopt},
      {"cd ~/[.]kestrova && exec server", std::nullopt},
      {"exec ~/.*/mcp/server", std::nullopt},
      {"exec ~/.kestrova/[!m]cp/server", std::nullopt},
      {"cd ~/.kestrova/mcp[ && exec server", std::nullopt},
      // Many stars are matched in one pass, not tried in every split.
      {"cd ~/." +
           [] {
             std::string stars;
             for (int i = 0; i < 20000; ++i) stars += "*a";
             return stars;
           }() +
           "*z && exec server",
       std::nullopt},
      {"exec /bin/true # ~/.kestrova/mcp/ks mcp", std::nullopt},
      {"exec $HOME/bin/server mcp", std::nullopt},
      {"cd / && exec /usr/bin/server", std::nullopt},
      {"exec /home/other/ks", std::nullopt},
      {"exec $HOME/.kestrova/mcp/ks-old mcp", std::nullopt},
      {"exec $HOME/.kestrova/mcp/docs/x", std::nullopt},
      {"exec ~other/.kestrova/mcp/server", std::nullopt},
      {"exec * ?? mcp", std::nullopt},
      {"exec $X/server", std::nullopt},
      {"exec server mcp", std::nullopt, "/h", "/h/.kestrova/mcp"},
      // $HOME is the one the shell gets.
      {"exec $HOME/.kestrova/mcp/server", std::nullopt, "/other"},
      {"exec ~/.kestrova/mcp/ks", std::nullopt, "/other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(scriptNaming(scriptWords(c.script), ks, c.home, "/h", c.folder), c.word);
  }
}

// Outside the home, the folders above the install folder count down to the
// one below the top: `/` and `/opt` name every program there.
TEST(ScriptNaming, OutsideTheHomeTheTopFoldersDoNotCount) {
  const std::string ks = "/opt/kestrova/mcp/ks";
  struct Case {
    std::string script;
    bool names;
  } cases[] = {
      {"cd /opt/kestrova && exec mcp/x", true},
      {"cd /opt/kestrova/mcp && exec x", true},
      {"cd /opt && exec x", false},
      {"cd / && exec x", false},
      {"exec /usr/bin/x", false},
      {"cd ~ && exec x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scriptNaming(scriptWords(c.script), ks, "/h", "/h", "/w").has_value(), c.names) << c.script;
}

}  // namespace
}  // namespace ks::mcplifecycle

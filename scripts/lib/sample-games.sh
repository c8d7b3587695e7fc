# Shared by scripts/demo.sh, scripts/try.sh and the play page's browser test
# (sourced, not run): the demo's sample game, packed for the reference
# service.

# sample_games <folder> [seconds a play lasts, default 2]: makes Demo Game
# (pid 42) under <folder>: a small program with data, build demo1 and build
# demo2 with the patch between them, in <folder>/distr (the service's
# --distr folder), demo1 published on the "custom" branch. The program
# writes what it played to <folder>/played.txt. Needs PACK (nubrix-pack).
# Sets SAMPLE_DESCRIPTOR_DEMO2, the descriptor that publishes demo2.
sample_games() {
  local dir=$1 seconds=${2:-2}
  # The program stays the same across builds (it reads its build's name from
  # build.txt beside it); the builds differ in their data.
  cat >"$dir/game.c" <<C
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(void) {
  char path[4096] = {0}, build[64] = "unknown";
  if (readlink("/proc/self/exe", path, sizeof path - 16) > 0) strcpy(strrchr(path, '/') + 1, "build.txt");
  FILE* in = fopen(path, "r");
  if (in) { if (!fgets(build, sizeof build, in)) strcpy(build, "unknown"); fclose(in); }
  build[strcspn(build, "\n")] = 0;
  FILE* out = fopen("$dir/played.txt", "w");
  if (out) { fprintf(out, "Demo Game, build %s, played\n", build); fclose(out); }
  sleep($seconds);
  return 0;
}
C
  mkdir -p "$dir/game1/data" "$dir/game2/data"
  cc -O2 -o "$dir/game1/demo-game" "$dir/game.c"
  cp "$dir/game1/demo-game" "$dir/game2/demo-game"
  echo demo1 >"$dir/game1/build.txt"
  echo demo2 >"$dir/game2/build.txt"
  head -c 4000000 /dev/urandom >"$dir/game1/data/level1.bin"
  head -c 3000000 /dev/urandom >"$dir/game1/data/level2.bin"
  # The second build changes a part of level 1 and adds a level.
  cp "$dir/game1/data/level1.bin" "$dir/game1/data/level2.bin" "$dir/game2/data/"
  printf 'changed in demo2' | dd of="$dir/game2/data/level1.bin" bs=1 seek=2000000 conv=notrunc status=none
  head -c 1000000 /dev/urandom >"$dir/game2/data/level3.bin"
  "$PACK" build "$dir/game1" "$dir/distr/42" --id demo1 >/dev/null
  "$PACK" build "$dir/game2" "$dir/distr/42" --id demo2 >/dev/null
  "$PACK" patch "$dir/game1" "$dir/game2" "$dir/distr/42" --from demo1 --to demo2 >/dev/null
  mkdir -p "$dir/distr/42/custom"
  sample_descriptor demo1 >"$dir/distr/42/custom/linux-amd64.json"
  SAMPLE_DESCRIPTOR_DEMO2="$dir/descriptor-demo2.json"
  sample_descriptor demo2 >"$SAMPLE_DESCRIPTOR_DEMO2"
}

# sample_descriptor <build id>: Demo Game's descriptor naming that build.
sample_descriptor() {
  cat <<JSON
{"pid":42,"titles":{"en_US":"Demo Game"},
 "launch":[{"label":"default","default":true,"regions":["*"],"locales":["*"],
            "pre":{"path":"","arguments":null,"elevate":false},
            "main":{"path":"demo-game","arguments":null,"elevate":false},
            "track":{"method":"","path":""},
            "post":{"path":"","arguments":null,"elevate":false},
            "setup-copy":"","setup-copy-locale":"","setup-fail-back-locale":""}],
 "install":{"id":"$1","directory":"Demo Game"}}
JSON
}

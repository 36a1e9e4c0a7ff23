<?php
// Sieve: the primes up to 200,000 in a list of 200,001 flags, read and
// written by number index.
function run() {
  $n = 200000;
  for ($i = 0; $i <= $n; $i++) {
    $flags[] = 1;
  }
  $flags[0] = 0;
  $flags[1] = 0;
  for ($i = 2; $i * $i <= $n; $i++) {
    if ($flags[$i]) {
      for ($j = $i * $i; $j <= $n; $j += $i) {
        $flags[$j] = 0;
      }
    }
  }
  $count = 0;
  for ($i = 0; $i <= $n; $i++) {
    if ($flags[$i]) {
      $count++;
    }
  }
  return $count;
}
echo run(), "\n";

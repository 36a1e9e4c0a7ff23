<?php
// Bubble sort of 600 numbers in a list, compared and swapped by index
// expressions ($a[$j + 1]).
function run() {
  $n = 600;
  for ($i = 0; $i < $n; $i++) {
    $a[] = ($i * 7919) & 1023;
  }
  for ($i = 0; $i < $n; $i++) {
    for ($j = 0; $j < $n - 1 - $i; $j++) {
      if ($a[$j] > $a[$j + 1]) {
        $t = $a[$j];
        $a[$j] = $a[$j + 1];
        $a[$j + 1] = $t;
      }
    }
  }
  return $a[0] + $a[300] + $a[599];
}
echo run(), "\n";

<?php
// Matrix product: two 60 × 60 lists of lists filled by number index, then
// multiplied, each element read as $a[$i][$k].
function run() {
  $n = 60;
  for ($i = 0; $i < $n; $i++) {
    for ($j = 0; $j < $n; $j++) {
      $a[$i][$j] = $i + $j;
      $b[$i][$j] = $i - $j;
    }
  }
  for ($i = 0; $i < $n; $i++) {
    for ($j = 0; $j < $n; $j++) {
      $s = 0;
      for ($k = 0; $k < $n; $k++) {
        $s += $a[$i][$k] * $b[$k][$j];
      }
      $c[$i][$j] = $s;
    }
  }
  return $c[10][20];
}
echo run(), "\n";

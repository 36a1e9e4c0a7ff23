<?php
// Calls: 300,000 calls of a function of three parameters.
function add($a, $b, $c) {
  return $a + $b * $c;
}
function run() {
  $total = 0;
  for ($i = 0; $i < 300000; $i++) {
    $total = add($total, $i, 2);
  }
  return $total;
}
echo run(), "\n";

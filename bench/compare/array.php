<?php
// Array: 100,000 appends with $a[] = $i, then a foreach sum.
function run() {
  $a = [];
  for ($i = 0; $i < 100000; $i++) {
    $a[] = $i;
  }
  $sum = 0;
  foreach ($a as $value) {
    $sum += $value;
  }
  return $sum;
}
echo run(), "\n";

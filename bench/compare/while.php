<?php
// While loop: 1,000,000 passes of two assignments, each a three-operand expression.
function run() {
  $i = 0;
  $sum = 0;
  while ($i < 1000000) {
    $sum = $sum + $i * 2;
    $i = $i + 1;
  }
  return $sum;
}
echo run(), "\n";

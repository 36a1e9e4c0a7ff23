<?php
// Counting loop: 1,000,000 passes of $sum += $i.
function run() {
  $sum = 0;
  for ($i = 0; $i < 1000000; $i++) {
    $sum += $i;
  }
  return $sum;
}
echo run(), "\n";

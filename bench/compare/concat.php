<?php
// Concatenation: 200,000 texts built of literals and numbers with ".".
function run() {
  for ($i = 0; $i < 200000; $i++) {
    $text = "item" . $i . "-" . ($i * 2);
  }
  return $text;
}
echo run(), "\n";

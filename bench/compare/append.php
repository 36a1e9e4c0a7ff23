<?php
// String building: 100,000 appends of one character; prints the text.
function run() {
  $text = '';
  for ($i = 0; $i < 100000; $i++) {
    $text .= 'x';
  }
  return $text;
}
echo run(), "\n";

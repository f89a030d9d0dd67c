<?php
echo 'CodeIgniter starter';

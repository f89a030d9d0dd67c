<?php
echo 'Laravel starter';

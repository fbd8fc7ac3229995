#pragma once
class MainDialog;
